// The Linux side of the stand-in WebView2 runtime (tests/webview2_standin): a loopback server
// that shows each web view's document in Debian's Chromium through playwright-core, with a
// window.chrome.webview that behaves as WebView2's does, and tells the stand-in what the page
// posts, every navigation and new window it starts, and when its load completed. One JSON object
// per line each way; one browser page per connection (one web view).
import net from 'node:net';

import { DEFAULT_VIEWPORT } from '../support/harness.mjs';

// Where the stand-in's document is served from inside Chromium: never a real host.
const DOCUMENT_URL = 'http://launcher.lumivox.invalid/';

// Runs before every document: WebView2's channel. postMessage hands strings on as they are and
// other values as JSON (which the engine's TryGetWebMessageAsString refuses); "message" events
// carry what the host posts.
function installWebView() {
  const listeners = new Set();
  const webview = {
    postMessage(message) {
      window.__standInPost(typeof message === 'string' ? { text: message } : { json: JSON.stringify(message) });
    },
    addEventListener(type, listener) {
      if (type === 'message') listeners.add(listener);
    },
    removeEventListener(type, listener) {
      if (type === 'message') listeners.delete(listener);
    },
  };
  Object.defineProperty(window, 'chrome', { value: { webview }, configurable: false });
  // WebView2 with the request handled and no new window: window.open gives null.
  window.open = (url) => {
    window.__standInNewWindow(String(url ?? ''));
    return null;
  };
}

async function serveView(browser, socket, log, ownBrowser) {
  const context = await browser.newContext({ viewport: DEFAULT_VIEWPORT, locale: 'ja-JP' });
  const page = await context.newPage();
  // Each message is one small write that must go at once, never held back for the next.
  socket.setNoDelay(true);
  const send = (message) => socket.write(`${JSON.stringify(message)}\n`);
  const decisions = new Map();
  let nextDecision = 1;
  let html = null;
  const scripts = [];
  // answered: the launcher's own time for each page call (the stand-in's measure), in ms.
  const view = { page, context, errors: [], answered: [] };
  page.on('pageerror', (error) => view.errors.push(error));

  await page.exposeBinding('__standInPost', ({ frame }, message) => {
    if (message.text === undefined) return; // not a string: nothing the engine takes as a call
    send({ type: 'message', text: message.text, ...(frame === page.mainFrame() ? {} : { source: frame.url() }) });
  });
  await page.exposeBinding('__standInNewWindow', (_, uri) => send({ type: 'newWindow', uri }));
  await page.addInitScript(installWebView);
  // A link with a target opens a popup in Chromium: WebView2 asks the host first, and the
  // launcher handles it without a window.
  context.on('page', async (popup) => {
    send({ type: 'newWindow', uri: popup.url() });
    await popup.close().catch(() => {});
  });
  // Nothing but the launcher's document reaches the network: a popup the page opened is closed
  // unserved.
  await context.route('**/*', (route) => route.abort('blockedbyclient'));
  await page.route('**/*', async (route) => {
    const request = route.request();
    if (request.url() === DOCUMENT_URL && html !== null) {
      await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
      return;
    }
    if (!request.isNavigationRequest()) {
      await route.continue();
      return;
    }
    // A navigation the page started: the engine decides, as it does in NavigationStarting.
    const id = nextDecision++;
    const decided = new Promise((resolve) => decisions.set(id, resolve));
    const main = request.frame() === page.mainFrame();
    send({ type: main ? 'navigation' : 'frameNavigation', id, uri: request.url() });
    const cancel = await decided;
    if (cancel) await route.abort('aborted');
    else await route.continue();
  });

  // In order, one after another, except the engine's navigation decisions, which a load in
  // progress may be waiting for.
  let pending = '';
  let queue = Promise.resolve();
  socket.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.type === 'decision') {
        handle(message);
      } else {
        queue = queue.then(() => handle(message)).catch((error) => log?.(`failed: ${error}`));
      }
    }
  });
  async function handle(message) {
    log?.(message.type);
    switch (message.type) {
      case 'document':
        for (const script of message.scripts.slice(scripts.length)) {
          scripts.push(script);
          await page.addInitScript({ content: script });
        }
        html = message.html;
        try {
          await page.goto(DOCUMENT_URL, { waitUntil: 'load' });
          send({ type: 'loaded', success: true });
        } catch (error) {
          log?.(`load failed: ${error}`);
          send({ type: 'loaded', success: false });
        }
        break;
      case 'execute': {
        let result = 'null';
        try {
          const value = await page.evaluate(message.script);
          result = JSON.stringify(value ?? null);
        } catch (error) {
          log?.(`script failed: ${error}`);
        }
        send({ type: 'executed', id: message.id, result });
        break;
      }
      case 'decision':
        decisions.get(message.id)?.(message.cancel);
        decisions.delete(message.id);
        break;
      case 'answered':
        view.answered.push({ sequence: message.sequence, ms: message.microseconds / 1000 });
        break;
      case 'bounds':
        if (message.width > 0 && message.height > 0) {
          await page.setViewportSize({ width: message.width, height: message.height });
        }
        break;
      default:
        break;
    }
  }
  // A launcher that ends (or is ended) resets its connection: the page goes with it.
  socket.on('error', () => {});
  socket.on('close', () => context.close().catch(() => {}));
  // A browser of the view's own that dies takes the connection with it, as the runtime's
  // browser process takes its web views.
  if (ownBrowser) {
    view.browser = browser;
    browser.on('disconnected', () => socket.destroy());
    socket.on('close', () => browser.close().catch(() => {}));
  }
  return view;
}

// Listens on 127.0.0.1 at any free port; `views` gets each web view's page as it connects.
// With `launch`, each web view gets a browser of its own from it (`view.browser`), which a test
// may end as a browser process dies; otherwise all share `browser`.
export async function startBrowserSide(browser, { log, launch } = {}) {
  const views = [];
  const waiting = [];
  const server = net.createServer(async (socket) => {
    const own = launch ? await launch() : null;
    serveView(own ?? browser, socket, log, own !== null).then((view) => {
      views.push(view);
      waiting.splice(0).forEach((resolve) => resolve());
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    address: `127.0.0.1:${server.address().port}`,
    views,
    async nextView(count = 1) {
      while (views.length < count) await new Promise((resolve) => waiting.push(resolve));
      return views[count - 1];
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
