// The Windows product under Wine with the stand-in WebView2 runtime and its page in Chromium
// (tests/web/windows), beside the Linux launcher (lumivox-launcher-testhook, WebKitGTK) with the
// same page: the round trip of one launcherState call (median of 200, against the 5 ms goal) and
// the CPU time of the launcher's process per minute of an idle open window with the page polling
// (against 1 % of one core). Both launchers run offline (no catalog server), so the page polls a
// settled state.
//
// The Windows round trip is given three ways: from the page to its settled promise, which adds
// the harness's own hops (Chromium's debugging protocol out and in, and the stand-in's loopback
// link, none of which the real runtime has); those hops alone, without Wine or the launcher; and
// the launcher's own share, from the message handed to the engine to the settling script the
// engine asks for, timed inside the launcher's process by the stand-in. The goal is checked on
// the launcher's own share, the harness's hops being no part of the product.
//
//   bash scripts/bench-windows.sh
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { eventually, launchBrowser, repositoryRoot } from '../../tests/web/support/harness.mjs';
import { startBrowserSide } from '../../tests/web/windows/browser-side.mjs';

const build = process.env.LUMIVOX_WINDOWS_BUILD || path.join(repositoryRoot, 'build/windows');
const linuxLauncher =
  process.env.LUMIVOX_LINUX_LAUNCHER || path.join(repositoryRoot, 'build/linux/src/lumivox-launcher-testhook');
const idleSeconds = Number(process.env.LUMIVOX_BENCH_IDLE_SECONDS || 60);
const CALLS = 200;
const WARM_UP = 20;
const windowsPath = (file) => 'Z:' + path.resolve(file).replaceAll('/', '\\');

// 220 launcherState calls one after another in the page: the last 200 times in ms, sorted, and
// their mean from the time of all 200 together (WebKit's clock steps by whole milliseconds, too
// coarse for one call).
const ROUND_TRIPS = `const all = [];
let began = 0;
for (let i = 0; i < ${CALLS + WARM_UP}; i += 1) {
  if (i === ${WARM_UP}) began = performance.now();
  const start = performance.now();
  await window.launcherState();
  all.push(performance.now() - start);
}
const mean = (performance.now() - began) / ${CALLS};
return { times: all.slice(${WARM_UP}).sort((a, b) => a - b), mean };`;

const median = (sorted) => sorted[Math.floor(sorted.length / 2)];
const ninetieth = (sorted) => sorted[Math.floor(sorted.length * 0.9)];
const ms = (value) => `${value.toFixed(2)} ms`;

// The process's user and system time so far, in seconds (Linux, which runs Wine's processes).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The launcher's share of one core over idleSeconds, in percent.
async function idleShare(pid) {
  const before = cpuSeconds(pid);
  await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
  return ((cpuSeconds(pid) - before) / idleSeconds) * 100;
}

// The Linux process that is this benchmark's LumivoxLauncher.exe (in `folder`, whatever other
// launchers run on the machine).
function windowsLauncherPid(folder) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (command.includes(path.basename(folder)) && command.includes('LumivoxLauncher.exe')) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

async function windowsFigures(folder) {
  fs.copyFileSync(path.join(build, 'src/LumivoxLauncher.exe'), path.join(folder, 'LumivoxLauncher.exe'));
  fs.copyFileSync(
    path.join(build, 'tests/webview2_standin/standin/WebView2Loader.dll'),
    path.join(folder, 'WebView2Loader.dll'),
  );
  const browser = await launchBrowser();
  const side = await startBrowserSide(browser);
  const launcher = spawn('wine', [path.join(folder, 'LumivoxLauncher.exe')], {
    env: {
      ...process.env,
      QUORVALE_LAUNCHER_SERVER: 'http://127.0.0.1:9',
      QUORVALE_LAUNCHER_HOME: windowsPath(path.join(folder, 'home')),
      LUMIVOX_WEBVIEW2_STANDIN_BROWSER: side.address,
    },
    stdio: 'ignore',
  });
  try {
    const view = await side.nextView(1);
    await eventually(() => view.page.locator('#banner').isVisible(), { timeout: 60_000 });
    const answeredBefore = view.answered.length;
    const page = await view.page.evaluate(`(async () => { ${ROUND_TRIPS} })()`);
    // The launcher's own share of the same calls (the page's polls in between left out).
    const own = view.answered
      .slice(answeredBefore)
      .filter((answer) => answer.ms !== undefined)
      .map((answer) => answer.ms)
      .slice(WARM_UP)
      .sort((a, b) => a - b);

    // The same two hops through Chromium's debugging protocol that every call takes here (the
    // page's post out, the settling script in), without Wine, the link or the launcher.
    await view.page.exposeBinding('__benchEcho', async ({ page: echoPage }, sequence) => {
      await echoPage.evaluate((n) => window.__benchSettle(n), sequence);
    });
    const harness = await view.page.evaluate(async (count) => {
      const waiting = new Map();
      window.__benchSettle = (n) => waiting.get(n)();
      const all = [];
      for (let i = 0; i < count; i += 1) {
        const start = performance.now();
        await new Promise((resolve) => {
          waiting.set(i, resolve);
          window.__benchEcho(i);
        });
        all.push(performance.now() - start);
      }
      return all.slice(20).sort((a, b) => a - b);
    }, CALLS + WARM_UP);
    const idle = await idleShare(windowsLauncherPid(folder));
    return { page, own, harness, idle };
  } finally {
    launcher.kill();
    await side.close();
    await browser.close();
  }
}

// The Linux launcher with its test hook: each line sent on the control socket runs in its page
// as the body of an async function, and its result comes back as one JSON line.
async function linuxFigures(folder) {
  const socketPath = path.join(folder, 'control.sock');
  const connected = new Promise((resolve) => {
    const server = net.createServer((socket) => {
      server.close();
      resolve(socket);
    });
    server.listen(socketPath);
  });
  for (const sub of ['runtime', 'cache']) fs.mkdirSync(path.join(folder, sub), { recursive: true, mode: 0o700 });
  const launcher = spawn(linuxLauncher, [], {
    env: {
      ...process.env,
      HOME: folder,
      XDG_RUNTIME_DIR: path.join(folder, 'runtime'),
      XDG_CACHE_HOME: path.join(folder, 'cache'),
      QUORVALE_LAUNCHER_SERVER: 'http://127.0.0.1:9',
      QUORVALE_LAUNCHER_HOME: path.join(folder, 'linux-home'),
      LUMIVOX_TEST_CONTROL: socketPath,
    },
    stdio: 'ignore',
  });
  const socket = await Promise.race([
    connected,
    new Promise((_, reject) => launcher.on('exit', (code) => reject(new Error(`the Linux launcher ended with ${code}`)))),
  ]);
  let pending = '';
  const replies = [];
  let wake = null;
  socket.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      replies.push(JSON.parse(pending.slice(0, end)));
      pending = pending.slice(end + 1);
      wake?.();
    }
  });
  const run = async (body) => {
    socket.write(`${body.replaceAll('\n', ' ')}\n`);
    while (replies.length === 0) await new Promise((resolve) => (wake = resolve));
    const reply = replies.shift();
    if (!reply.ok) throw new Error(`the Linux launcher's page: ${reply.error}`);
    return reply.value;
  };
  try {
    // Asked again until the page is the launcher's, loaded and offline (a script sent while the
    // first document is replaced fails).
    const ready = `const banner = document.getElementById('banner');
      return Boolean(banner && !banner.hidden && typeof window.launcherState === 'function');`;
    await eventually(() => run(ready).catch(() => false), { timeout: 60_000, interval: 100 });
    const page = await run(ROUND_TRIPS);
    const idle = await idleShare(launcher.pid);
    return { page, idle };
  } finally {
    socket.destroy();
    launcher.kill();
  }
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-windows-bench-'));
let status = 0;
try {
  const windows = await windowsFigures(folder);
  const linux = await linuxFigures(folder);
  console.log(`launcherState round trip, median (90th) of ${CALLS}:`);
  for (const [name, figures] of [['Linux launcher, in its page:                      ', linux], ['Windows launcher, in its page through the harness:', windows]]) {
    const { times, mean } = figures.page;
    console.log(`  ${name}   ${ms(median(times))} (${ms(ninetieth(times))}), mean ${ms(mean)}`);
  }
  console.log(`  the harness's hops alone (no Wine, no launcher):     ${ms(median(windows.harness))} (${ms(ninetieth(windows.harness))})`);
  if (windows.own.length > 0) {
    const own = median(windows.own);
    console.log(`  Windows launcher's own share (engine to settlement): ${ms(own)} (${ms(ninetieth(windows.own))}): ${(own / 5).toFixed(2)} of the 5 ms goal`);
    if (own >= 5) status = 1;
  } else {
    console.log('  Windows launcher\'s own share: not measured (the stand-in told no timings)');
    status = 1;
  }
  console.log(`idle open window with the page polling, the launcher's process, over ${idleSeconds} s:`);
  for (const [name, figures] of [['Linux launcher', linux], ['Windows launcher', windows]]) {
    console.log(`  ${name}: ${((figures.idle / 100) * 60).toFixed(2)} s CPU per minute, ${figures.idle.toFixed(2)} % of one core: ${(figures.idle / 1).toFixed(2)} of the 1 % goal`);
  }
  if (windows.idle >= 1) status = 1;
} catch (error) {
  console.error(`bench: ${error.stack ?? error}`);
  status = 1;
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
process.exit(status);
