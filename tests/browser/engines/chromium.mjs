// Debian's Chromium through playwright-core, for engines/index.mjs: one browser for the agent, a
// context of its own for each device. Chromium trusts the agent's CA because the agent's trust
// step put it into the NSS database of the scratch home, which Chromium reads through HOME.
// `args` are command-line switches after the usual ones (the page-upload bench asks for a net log).
import { mkdtempSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../support.mjs';

export async function launch({ agent, scratch, args = [] }) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
    env: { ...process.env, HOME: agent.home },
  });
  return {
    async open(device, init) {
      const context = await browser.newContext({
        userAgent: device.ua,
        viewport: { width: device.width, height: device.height },
        deviceScaleFactor: 1,
        acceptDownloads: true,
      });
      await context.addInitScript(init);
      const page = await context.newPage();
      const downloadDir = mkdtempSync(join(scratch, 'chromium-downloads-'));
      // Each download is kept under its suggested name once it is complete; one that fails never
      // appears, which the test waiting for it reports.
      page.on('download', (download) => {
        const name = download.suggestedFilename();
        const partial = join(downloadDir, `.zuvo-${name}`);
        download.saveAs(partial).then(() => renameSync(partial, join(downloadDir, name)), () => {});
      });
      return {
        downloadDir,
        run: (expression) => page.evaluate(expression),
        async clickAt(x, y, navigates) {
          if (!navigates) return page.mouse.click(x, y);
          await Promise.all([page.waitForNavigation(), page.mouse.click(x, y)]);
        },
        setFiles: (selector, paths) => page.setInputFiles(selector, paths),
        screenshot: () => page.screenshot(),
        goto: (url) => page.goto(url),
        reload: () => page.reload(),
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
}
