// The pieces every end-to-end test of the Windows product needs: LumivoxLauncher.exe under Wine
// in a folder of its own with the stand-in WebView2 runtime beside it, the demo's catalog server
// (lumivox-release serve), and Windows programs run to their end in the same Wine prefix.
// WINEPREFIX and the display come from scripts/test-windows-page.sh.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { repositoryRoot } from '../support/harness.mjs';

export const build = process.env.LUMIVOX_WINDOWS_BUILD || path.join(repositoryRoot, 'build/windows');
const releaseTool =
  process.env.LUMIVOX_RELEASE_TOOL || path.join(repositoryRoot, 'build/linux/tools/lumivox-release');
// A library that keeps a host process in its exit handlers for a few seconds
// (tests/support/slow_host_exit.c).
export const slowHostExit =
  process.env.LUMIVOX_SLOW_HOST_EXIT || path.join(repositoryRoot, 'build/linux/tests/support/libslow_host_exit.so');
const WINE_ENV = { WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };

export function windowsPath(file) {
  return 'Z:' + path.resolve(file).replaceAll('/', '\\');
}

// The current Windows user's %LOCALAPPDATA% in the prefix, as a Linux path.
export function localAppData() {
  return path.join(process.env.WINEPREFIX, 'drive_c/users', process.env.USER, 'AppData/Local');
}

export async function unusedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Runs a Windows program to its end; resolves with its exit status.
export function runWindowsProgram(program, args = []) {
  const child = spawn('wine', [program, ...args], { env: { ...process.env, ...WINE_ENV }, stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => resolve(code));
  });
}

// The demo catalog on loopback, as the run command serves it. `description` and `installers`
// replace the demo's own description and installers folder.
export async function startCatalogServer({ description, installers } = {}) {
  const demo = path.join(build, 'demo');
  const child = spawn(releaseTool, [
    'serve', '--description', description ?? path.join(demo, 'catalog.json'),
    '--installers', installers ?? path.join(demo, 'installers'), '--port', '0',
  ]);
  let output = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.match(/^serving (\S+)/m);
      if (found) resolve(found[1]);
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.on('exit', () => reject(new Error(`the catalog server ended: ${output}`)));
  });
  return { url, stop: () => child.kill() };
}

// The launcher's exit status once it ends; fails the test when it is still running at the
// deadline.
export function endsWithin(launcher, deadline) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('the launcher is still running')), deadline);
  });
  return Promise.race([launcher.exited, late]).finally(() => clearTimeout(timer));
}

// One launcher in a folder of its own with the stand-in beside it, and a home named in Japanese.
// `preload`: a host library for `wine` to load (LD_PRELOAD).
export class WindowsLauncher {
  constructor(side, server, { scenario, preload } = {}) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-windows-page-'));
    const program = path.join(this.folder, 'LumivoxLauncher.exe');
    fs.copyFileSync(path.join(build, 'src/LumivoxLauncher.exe'), program);
    fs.copyFileSync(
      path.join(build, 'tests/webview2_standin/standin/WebView2Loader.dll'),
      path.join(this.folder, 'WebView2Loader.dll'),
    );
    this.home = path.join(this.folder, 'ユーザー', 'Lumivox');
    this.downloads = path.join(this.home, 'downloads');
    this.log = path.join(this.folder, 'standin.log');
    this.child = spawn('wine', [program], {
      env: {
        ...process.env,
        ...WINE_ENV,
        QUORVALE_LAUNCHER_SERVER: server,
        QUORVALE_LAUNCHER_HOME: windowsPath(this.home),
        LUMIVOX_WEBVIEW2_STANDIN_BROWSER: side.address,
        LUMIVOX_WEBVIEW2_STANDIN_LOG: windowsPath(this.log),
        ...(scenario ? { LUMIVOX_WEBVIEW2_STANDIN_SCENARIO: scenario } : {}),
        ...(preload ? { LD_PRELOAD: preload } : {}),
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    // What Wine says about the program (an unhandled fault, a missing DLL), for a test's
    // failure message.
    this.wineOutput = '';
    this.child.stderr.on('data', (chunk) => {
      this.wineOutput += chunk;
    });
    this.status = null;
    this.unixStatus = null;
    const unixExit = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => resolve(code ?? signal)),
    );
    this.witness = this.#watchExitCode(unixExit);
    // The launcher's own exit code, as a Windows parent sees it, once its witness has reported
    // it. Without a witness (the launcher ended before the stand-in said which process it is),
    // the status of `wine`: a signal's name when it ended by one, so that a test expecting a
    // status says which way it ended.
    this.exited = unixExit.then(async (status) => {
      this.unixStatus = status;
      const reported = await this.witness;
      this.status = reported ?? status;
      return this.status;
    });
  }

  // Starts standin_exit_code.exe on the launcher's process as soon as the stand-in has named
  // it; resolves with the exit code it reports, or null.
  async #watchExitCode(unixExit) {
    let ended = false;
    unixExit.then(() => {
      ended = true;
    });
    let id;
    while (!ended && id === undefined) {
      id = this.record().map((line) => line.match(/^process (\d+)$/)?.[1]).find(Boolean);
      if (id === undefined) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (id === undefined) return null;
    this.watcher = spawn('wine', [path.join(build, 'tests/webview2_standin/standin_exit_code.exe'), id], {
      env: { ...process.env, ...WINE_ENV },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    // Its report as soon as it is written; without one, null once its output has closed.
    return new Promise((resolve) => {
      let output = '';
      this.watcher.stdout.on('data', (chunk) => {
        output += chunk;
        const code = output.match(/^exit code (\d+)$/m)?.[1];
        if (code !== undefined) resolve(Number(code));
      });
      this.watcher.on('close', () => resolve(null));
    });
  }

  // The launcher's exit status and what Wine said while it ran, for an assertion's message.
  describeEnd() {
    return `the launcher ended with ${this.status} (wine's own status: ${this.unixStatus}); Wine said:\n${this.wineOutput}`;
  }

  record() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, 'utf8').split('\n') : [];
  }

  async stop() {
    if (this.status === null) {
      this.child.kill();
      const ended = await Promise.race([
        this.exited.then(() => true),
        new Promise((resolve) => setTimeout(() => resolve(false), 5000)),
      ]);
      if (!ended) {
        this.watcher?.kill();
        this.child.kill('SIGKILL');
        await this.exited;
      }
    }
    this.watcher?.kill();
    // Wine programs the launcher started (the session's services) hold the pipe after it ends.
    this.child.stderr.destroy();
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}
