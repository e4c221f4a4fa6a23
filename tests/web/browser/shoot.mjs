// shoot.mjs URL PNG MOMENT: tarq-web's page in Debian's chromium, drawn to
// PNG at MOMENT: "faulty" (every tile there, one failing, errors listed) or
// "stale" (CO2 marked stale while TH is fresh). The moments are functions
// here: the page's Content-Security-Policy runs no script text.
import { launch, viewport } from './chromium.mjs';

const [url, png, moment] = process.argv.slice(2);
const moments = {
  faulty: () => document.querySelectorAll('.tile').length >= 9 && document.querySelector('.tile.failing') !== null &&
    document.querySelectorAll('#errors li:not(.none)').length >= 2 && document.querySelector('#charts canvas') !== null,
  stale: () => document.querySelector('.tile[data-quantity="co2"].stale') !== null &&
    document.querySelector('.tile[data-quantity="temperature"]:not(.stale)') !== null,
};
if (!moments[moment]) {
  console.log('shoot: no moment ' + moment);
  process.exit(2);
}
const browser = await launch();
let status = 0;
try {
  const page = await browser.newPage({ viewport });
  await page.goto(url);
  await page.waitForFunction(moments[moment], null, { timeout: 60000 });
  await page.screenshot({ path: png, fullPage: true });
  console.log('shoot: wrote ' + png);
} catch (e) {
  console.log('shoot: ' + e.message);
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
