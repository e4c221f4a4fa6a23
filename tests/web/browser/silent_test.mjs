// silent_test.mjs URL: tarq-web's page in Debian's chromium while CO2 has
// fallen silent and the other sensors go on (tests/web/silent_trace.sh).
// An open page marks CO2's tile stale with the time of its last reading and
// keeps its value, the others stay fresh, and the header says how many are
// stale instead of live; a page opened then has CO2's tile too, marked.
import { launch, viewport, fail, finish } from './chromium.mjs';

const [url] = process.argv.slice(2);
const browser = await launch();
const look = (page) => page.evaluate(() => ({
  co2: document.querySelector('.tile[data-quantity="co2"]')?.classList.contains('stale') ?? null,
  co2Value: document.querySelector('.tile[data-quantity="co2"] .value')?.textContent,
  co2Mark: document.querySelector('.tile[data-quantity="co2"] .mark')?.textContent,
  fresh: [...document.querySelectorAll('.tile:not(.stale)')].map((t) => t.dataset.quantity),
  header: document.getElementById('connection').textContent,
}));
try {
  const page = await browser.newPage({ viewport });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length >= 9, null, { timeout: 15000 });
  // CO2 falls silent 15 s in, and is stale 5 s later: usually after this
  // page has shown it fresh, however slowly the machine runs.
  await page.waitForFunction(() => document.querySelector('.tile[data-quantity="co2"].stale') !== null,
    null, { timeout: 45000 }).catch(() => fail('CO2 was never marked stale after it fell silent'));
  const open = await look(page);
  const opened = await browser.newPage({ viewport });
  await opened.goto(url);
  await opened.waitForFunction(() => document.querySelectorAll('.tile').length >= 9, null, { timeout: 15000 })
    .catch(() => fail('a page opened after CO2 fell silent has no tile for every quantity'));
  const fresh = await look(opened);
  for (const [name, seen] of [['the open page', open], ['a page opened then', fresh]]) {
    if (seen.co2 !== true) fail(`${name}: CO2 not marked stale`);
    if (!/^\d/.test(seen.co2Value ?? '')) fail(`${name}: CO2's last value gone: ${seen.co2Value}`);
    if (!/^stale: no reading since \d{1,2}:\d\d:\d\d/.test(seen.co2Mark ?? '')) fail(`${name}: CO2 marked '${seen.co2Mark}'`);
    if (!seen.fresh.includes('temperature') || seen.fresh.length !== 8) fail(`${name}: fresh tiles ${seen.fresh.join(' ')}`);
    if (seen.header !== '1 of 9 readings stale') fail(`${name}: the header says '${seen.header}'`);
  }
} finally {
  await browser.close();
}
finish('browser, a silent sensor');
