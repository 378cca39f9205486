// Debian's Firefox ESR through puppeteer-core over WebDriver BiDi (no driver program between), for
// engines/index.mjs: one browser for the agent, a window of its own for each device, each with the
// device's user agent and window size. The browser gets a fresh profile whose NSS database holds
// the agent's CA as a trusted root, imported with certutil as a user or an administrator would.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const FIREFOX = process.env.ZUVO_FIREFOX || '/usr/bin/firefox-esr';

export async function launch({ agent, scratch }) {
  const profile = mkdtempSync(join(scratch, 'firefox-profile-'));
  execFileSync('certutil', ['-N', '-d', `sql:${profile}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${profile}`, '-n', 'Zuvo local CA', '-t', 'C,,', '-i', agent.caPath]);
  const downloadDir = join(scratch, 'firefox-downloads');
  const home = join(scratch, 'firefox-home');
  for (const dir of [downloadDir, home]) mkdirSync(dir);
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: FIREFOX,
    userDataDir: profile,
    headless: true,
    // A command that gets no answer fails within a test's patience, not puppeteer's three minutes.
    protocolTimeout: 60000,
    env: { ...process.env, HOME: home },
    extraPrefsFirefox: {
      // Downloads go straight into the folder, without asking.
      'browser.download.dir': downloadDir,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
    },
  });
  return {
    async open(device, init) {
      // A window of its own: a tab behind another is hidden, and its timers and frames wait.
      const page = await browser.newPage({ type: 'window' });
      await page.setUserAgent(device.ua);
      await page.setViewport({ width: device.width, height: device.height });
      await page.evaluateOnNewDocument(init);
      return {
        downloadDir,
        run: (expression) => page.evaluate(expression),
        async clickAt(x, y, navigates) {
          if (!navigates) return page.mouse.click(x, y);
          // A script evaluated while the document goes away gets no answer over BiDi: wait here.
          await Promise.all([page.waitForNavigation(), page.mouse.click(x, y)]);
        },
        async setFiles(selector, paths) {
          const input = await page.$(selector);
          await input.uploadFile(...paths);
        },
        screenshot: async () => Buffer.from(await page.screenshot()),
        goto: (url) => page.goto(url),
        reload: () => page.reload(),
        close: () => page.close(),
      };
    },
    close: () => browser.close(),
  };
}
