// The real page bridged to a real lumivox-headless host: each of the launcher's page functions,
// named as the core's binding table names them, forwards its call to the host as one JSON line
// and settles with the host's answer, as the window hosts do (a rejection carries the text).
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { DEFAULT_VIEWPORT, pageFile, repositoryRoot } from './harness.mjs';

// The names the core binds, read from its binding table.
export function boundFunctionNames() {
  const table = fs.readFileSync(path.join(repositoryRoot, 'src/page/bindings.cpp'), 'utf8');
  return [...new Set([...table.matchAll(/"(launcher[A-Za-z]+)"/g)].map((match) => match[1]))];
}

// Runs in the page before its own script: the bound functions, and a record of every look of
// the job panel, so a test can tell which phases the user saw however briefly they lasted.
function installBridge(names) {
  for (const name of names) {
    window[name] = (...args) =>
      window
        .__lumivoxHost(name, args.map((arg) => (arg === undefined ? null : arg)))
        .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)));
  }
  const seen = [];
  Object.defineProperty(window, '__jobPanelSeen', { value: seen });
  document.addEventListener('DOMContentLoaded', () => {
    const panel = document.getElementById('job');
    const record = () => {
      const look = {
        shown: !panel.hidden,
        className: panel.className,
        title: document.getElementById('jobTitle').textContent,
        message: document.getElementById('jobMessage').textContent,
      };
      const last = seen[seen.length - 1];
      if (!last || JSON.stringify(last) !== JSON.stringify(look)) {
        seen.push(look);
      }
    };
    new MutationObserver(record).observe(panel, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  });
}

export async function openBridgedLauncher(browser, host) {
  const context = await browser.newContext({
    viewport: DEFAULT_VIEWPORT,
    timezoneId: 'Asia/Tokyo',
    locale: 'ja-JP',
  });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  await page.exposeFunction('__lumivoxHost', (name, args) => host.call(name, args));
  await page.addInitScript(installBridge, boundFunctionNames());
  await page.goto(pathToFileURL(pageFile()).href);
  return { context, page, pageErrors };
}
