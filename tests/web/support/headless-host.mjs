// The launcher's core as a real process: lumivox-headless from the build under test, serving
// the page's functions as JSON lines (docs/testing.md).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { pageFile } from './harness.mjs';

// Beside the page in the same build folder, unless LUMIVOX_HEADLESS names it.
export function headlessBinary() {
  const binary =
    process.env.LUMIVOX_HEADLESS ||
    path.join(path.dirname(path.dirname(pageFile())), 'src', 'headless', 'lumivox-headless');
  if (!fs.existsSync(binary)) {
    throw new Error(
      binary + ' is missing: build the target lumivox-headless in the page\'s build folder, ' +
        'or name the program in LUMIVOX_HEADLESS',
    );
  }
  return binary;
}

export class HeadlessHost {
  // args: the host's options; env: added to this process's environment.
  constructor(args, env) {
    const environment = { ...process.env, ...env };
    // Loopback servers are reached directly, as by a launcher without a proxy.
    for (const name of Object.keys(environment)) {
      if (name.toLowerCase().endsWith('_proxy')) {
        delete environment[name];
      }
    }
    this.child = spawn(headlessBinary(), args, { env: environment, stdio: ['pipe', 'pipe', 'pipe'] });
    this.nextId = 1;
    this.pending = new Map();
    this.errors = '';
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => (this.errors += text));
    // The host may end on its own (a self-update); writes after that must not throw.
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    this.exitStatus = null;
    this.exited.then((status) => {
      this.exitStatus = status;
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line);
      const settle = this.pending.get(answer.id);
      if (settle) {
        this.pending.delete(answer.id);
        settle(answer);
      }
    });
  }

  // One call of a page function: { ok: true, value } or { ok: false, error }. A call to a host
  // that has ended never settles, as with a launcher whose window has gone.
  call(name, args = []) {
    if (this.exitStatus !== null) {
      return new Promise(() => {});
    }
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, name, args }) + '\n');
    });
  }

  async value(name, args = []) {
    const answer = await this.call(name, args);
    if (!answer.ok) {
      throw new Error(name + ' was rejected: ' + answer.error);
    }
    return answer.value;
  }

  // Ends the host as the window's closing would (the end of its input) unless it has ended.
  async stop() {
    if (this.exitStatus === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
      await this.exited;
      clearTimeout(timer);
    }
    return this.exitStatus;
  }
}
