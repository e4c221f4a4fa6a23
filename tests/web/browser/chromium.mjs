// What every page test opens with: Debian's chromium (or $CHROMIUM),
// headless, asking nothing of the network for itself, so that any request
// to another host is the page's own; the pages' size; and the tally of
// failures, each said as it is found.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';

export const viewport = { width: 1100, height: 900 };

export function launch() {
  const executablePath = process.env.CHROMIUM ||
    execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

export const failures = [];
export const fail = (what) => { failures.push(what); console.log('FAIL: ' + what); };

// Says how the test went, and ends it with its status.
export function finish(name) {
  console.log(`${name}: ${failures.length ? 'FAILED' : 'passed'}`);
  process.exit(failures.length ? 1 : 0);
}
