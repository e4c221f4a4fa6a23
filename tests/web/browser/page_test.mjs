// page_test.mjs URL EXPECTED_JSON: tarq-web's page in Debian's chromium.
// The page must show the values EXPECTED_JSON holds (the replayed trace's
// last round, as tarq-demo printed it, converted), mark a failing and a
// stale sensor, chart points as they come, log no console error and ask
// nothing of any other host.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';

const [url, expectedJson, screenshot] = process.argv.slice(2);
const expected = JSON.parse(expectedJson);
const executablePath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const origin = new URL(url).origin;
const failures = [];
const fail = (what) => { failures.push(what); console.log('FAIL: ' + what); };

const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  const foreign = [];
  const errors = [];
  page.on('request', (r) => { if (!r.url().startsWith(origin + '/')) foreign.push(r.url()); });
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('.tile').length >= 9, null, { timeout: 15000 });

  // While the trace plays: CO's error reports mark it failing, and the
  // charts gain points.
  const seen = { failing: false, points: [] };
  for (let i = 0; i < 60 && !(seen.failing && seen.points.length > 1 && seen.points.at(-1) > seen.points[0]); i++) {
    const now = await page.evaluate(() => ({
      failing: !!document.querySelector('.tile[data-quantity="co"].failing'),
      points: Chart.getChart(document.querySelector('#charts canvas'))?.data.datasets[0].data.length ?? 0,
    }));
    seen.failing ||= now.failing;
    seen.points.push(now.points);
    await page.waitForTimeout(250);
  }
  if (!seen.failing) fail('CO was never marked failing');
  if (!(seen.points.at(-1) > seen.points[0])) fail('the chart gained no points: ' + seen.points.join(' '));

  // Once the trace has played out: its last values, then stale.
  await page.waitForFunction(() => document.querySelector('.tile.stale') !== null, null, { timeout: 20000 })
    .catch(() => fail('no tile was marked stale after the readings stopped'));
  const shown = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.tile')]
    .map((t) => [t.dataset.quantity, t.querySelector('.value').textContent])));
  for (const [key, value] of Object.entries(expected)) {
    if (shown[key] !== value) fail(`${key} shows ${shown[key]}, tarq-demo printed ${value}`);
  }
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  if (foreign.length) fail('requests to other hosts: ' + foreign.join(' '));
  if (errors.length) fail('console errors: ' + errors.join(' | '));
} finally {
  await browser.close();
}
console.log(`browser: ${failures.length ? 'FAILED' : 'passed'}`);
process.exit(failures.length ? 1 : 0);
