// The run command's Windows demo (LUMIVOX_DEMO_WINDOWS=1 bash scripts/run.sh): LumivoxLauncher.exe
// under Wine with the stand-in WebView2 runtime beside it, its page in Debian's Chromium. With a
// display the browser window opens and the demo ends when the launcher does (close its Wine
// window, or end this program); without one, a screenshot of the page once the catalog showed.
//
//   node demo.mjs LAUNCHER_FOLDER SERVER_URL HOME [SCREENSHOT]
import { spawn } from 'node:child_process';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { CHROMIUM_FLAGS, eventually } from '../support/harness.mjs';
import { startBrowserSide } from './browser-side.mjs';

const [folder, server, home, screenshot] = process.argv.slice(2);
const headed = Boolean(process.env.DISPLAY) && !screenshot;
const windowsPath = (file) => 'Z:' + path.resolve(file).replaceAll('/', '\\');

const browser = await chromium.launch({
  executablePath: process.env.LUMIVOX_CHROMIUM || '/usr/bin/chromium',
  headless: !headed,
  args: CHROMIUM_FLAGS.filter((flag) => flag !== '--headless'),
});
const side = await startBrowserSide(browser);
const launcher = spawn('wine', [path.join(folder, 'LumivoxLauncher.exe')], {
  env: {
    ...process.env,
    QUORVALE_LAUNCHER_SERVER: server,
    QUORVALE_LAUNCHER_HOME: windowsPath(home),
    LUMIVOX_WEBVIEW2_STANDIN_BROWSER: side.address,
  },
  stdio: 'inherit',
});
const ended = new Promise((resolve) => launcher.on('exit', (code) => resolve(code ?? 1)));
let status = 0;
try {
  const view = await Promise.race([side.nextView(1), ended.then(() => null)]);
  if (!view) throw new Error('the launcher ended before its page showed');
  await eventually(
    async () =>
      (await view.page.locator('article.card').count()) > 0 || (await view.page.locator('#banner').isVisible()),
    { timeout: 60_000, interval: 200 },
  );
  if (headed) {
    console.log('the Windows launcher is up: close its window (or end this program) to end the demo');
    status = await ended;
  } else {
    // The catalog's icons and the first poll settle.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await view.page.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);
  }
} catch (error) {
  console.error(`demo: ${error.message}`);
  status = 1;
} finally {
  launcher.kill();
  await side.close();
  await browser.close();
}
process.exit(status);
