// The headless host's scripted stand-in for Windows (docs/testing.md, "The world"): a folder of
// files the host reads at every operation, and the home folder the launcher downloads into.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export class World {
  constructor() {
    this.top = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-e2e-'));
    this.root = path.join(this.top, 'world');
    this.home = path.join(this.top, 'home');
    fs.mkdirSync(this.root);
    fs.mkdirSync(this.home);
  }

  get downloads() {
    return path.join(this.home, 'downloads');
  }

  path(relative) {
    return path.join(this.root, relative);
  }

  // Replaced whole, as the host expects of every writer.
  write(name, document) {
    const file = path.join(this.root, name);
    fs.writeFileSync(file + '.writing', JSON.stringify(document, null, 2));
    fs.renameSync(file + '.writing', file);
  }

  read(name) {
    const file = path.join(this.root, name);
    return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
  }

  // What the host did, in order: [{ op, ... }].
  calls(op) {
    const file = path.join(this.root, 'calls.jsonl');
    if (!fs.existsSync(file)) {
      return [];
    }
    return fs
      .readFileSync(file, 'utf8')
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line))
      .filter((call) => op === undefined || call.op === op);
  }

  // An uninstall entry as an Inno Setup installer writes it, for an app in apps/FOLDER.
  entry(version, folder) {
    const location = this.path('apps/' + folder);
    return {
      DisplayVersion: version,
      InstallLocation: location,
      UninstallString: '"' + path.join(location, 'unins000.exe') + '" /SILENT',
    };
  }

  remove() {
    fs.rmSync(this.top, { recursive: true, force: true });
  }
}
