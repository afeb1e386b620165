// Opens the assembled launcher page in Debian's Chromium with the stand-in for the launcher's
// functions, under a paused fake clock so that every poll, toast and delay happens exactly
// when a test advances time.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { installStandIn } from './stand-in.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repositoryRoot = path.resolve(here, '../../..');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export const DEFAULT_VIEWPORT = { width: 1296, height: 912 };

// 2024-01-15 09:00 in Tokyo, where the tests' browser lives.
export const START = Date.parse('2024-01-15T00:00:00Z');
export const POLL_MS = 700;

export function pageFile() {
  const file = process.env.LUMIVOX_PAGE;
  if (!file || !fs.existsSync(file)) {
    throw new Error(
      'LUMIVOX_PAGE must name the assembled page; scripts/test-web.sh builds and sets it',
    );
  }
  return file;
}

export function screenshotDir() {
  const dir = process.env.LUMIVOX_SCREENSHOTS || path.join(repositoryRoot, 'build', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Playwright gives every launched browser a fresh, empty profile folder of its own.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.LUMIVOX_CHROMIUM || '/usr/bin/chromium',
    args: CHROMIUM_FLAGS,
  });
}

// state: the first State the stand-in answers with (null: launcherState stays pending).
// replies: initial per-function replies (see stand-in.mjs).
// realTime: leave the page's clock alone (for measurements); timers then run by themselves.
export async function openLauncher(browser, { state = null, replies = {}, viewport, realTime = false } = {}) {
  const context = await browser.newContext({
    viewport: viewport || DEFAULT_VIEWPORT,
    timezoneId: 'Asia/Tokyo',
    locale: 'ja-JP',
  });
  const page = await context.newPage();
  const launcher = new Launcher(context, page);
  // Installed a little before START and paused at it, so no real time slips in before the
  // page loads.
  if (!realTime) {
    await page.clock.install({ time: START - 60_000 });
    await page.clock.pauseAt(START);
  }
  await page.addInitScript(installStandIn, { state, replies });
  await page.goto(pathToFileURL(pageFile()).href);
  return launcher;
}

// Asks `probe` again, in real time, until it returns something other than undefined or false;
// for events that the browser delivers on its own schedule rather than the page's clock.
export async function eventually(probe, { timeout = 5000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error('gave up waiting after ' + timeout + ' ms');
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

export class Launcher {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.pageErrors = [];
    page.on('pageerror', (error) => this.pageErrors.push(error));
  }

  async close() {
    await this.context.close();
    if (this.pageErrors.length > 0) {
      throw new Error('the page threw: ' + this.pageErrors.map((e) => e.message).join('; '));
    }
  }

  // Moves the page's clock on, firing every timer that falls due on the way.
  advance(ms) {
    return this.page.clock.runFor(ms);
  }

  setState(state) {
    return this.page.evaluate((next) => {
      window.__standIn.state = next;
    }, state);
  }

  // Hands the launcher a new state and lets the page's next regular poll draw it.
  async show(state) {
    await this.setState(state);
    await this.advance(POLL_MS);
  }

  reply(name, reply) {
    return this.page.evaluate(([n, r]) => {
      if (r === null) {
        delete window.__standIn.replies[n];
      } else {
        window.__standIn.replies[n] = r;
      }
    }, [name, reply]);
  }

  // Answers the open confirmation with 'ok', 'cancel' or 'Escape', and waits until the page
  // has handled its closing: a dialog reports that it closed in a task of its own, which a
  // test must not overtake.
  async answer(choice) {
    const { page } = this;
    await page.evaluate(() => {
      window.confirmClosed = false;
      const dialog = document.getElementById('confirm');
      dialog.addEventListener('close', () => (window.confirmClosed = true), { once: true });
    });
    if (choice === 'Escape') {
      await page.keyboard.press('Escape');
    } else {
      await page.locator(choice === 'ok' ? '#confirmOk' : '#confirm button[value="cancel"]').click();
    }
    await eventually(() => page.evaluate(() => window.confirmClosed));
  }

  // Settles the oldest held call of a function with { value } or { reject }.
  release(name, outcome) {
    return this.page.evaluate(([n, o]) => {
      const settle = (window.__standIn.held[n] || []).shift();
      if (!settle) {
        throw new Error('no held call of ' + n);
      }
      settle(o);
    }, [name, outcome]);
  }

  // Every recorded call, or those of one function: [{ name, args, at }].
  calls(name) {
    return this.page.evaluate(
      (n) => window.__standIn.calls.filter((c) => n === undefined || c.name === n),
      name,
    );
  }

  // The calls made from now on, without the regular state polls.
  async callsSince(mark) {
    const all = await this.calls();
    return all.slice(mark).filter((c) => c.name !== 'launcherState');
  }

  async mark() {
    return (await this.calls()).length;
  }

  // The toast as the user sees it: null while hidden.
  toast() {
    return this.page.evaluate(() => {
      const box = document.getElementById('toast');
      return box.hidden ? null : { text: box.textContent, error: box.classList.contains('error') };
    });
  }

  isVisible(selector) {
    return this.page.locator(selector).isVisible();
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }
}
