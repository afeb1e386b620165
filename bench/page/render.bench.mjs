// Benchmark of the page's redraw in Chromium, on the assembled page with the launcher's
// functions stood in for:
//
//   1. render() of a changing state with 4 apps and with 40 apps: median time per render,
//      against the goal of 2 ms for 4 apps;
//   2. the document's node count over 1,000 polls of changing states, which must stay flat.
//
// Run it through scripts/bench-page.sh, which builds the page and sets LUMIVOX_PAGE.
// Exits with 1 when a goal is missed.
import os from 'node:os';

import { launchBrowser, openLauncher } from '../../tests/web/support/harness.mjs';
import { app, installed, job, launcherRelease, state } from '../../tests/web/support/states.mjs';

const RENDER_GOAL_MS = 2;
const BATCHES = 65;
const RENDERS_PER_BATCH = 25;
const POLLS = 1000;
const CYCLE = 10; // states repeat every CYCLE polls, so equal phases must give equal documents

// A suite of `count` apps in every condition a card can be in.
function apps(count, step) {
  const suite = ['ovidra', 'pellin', 'mirelo', 'corvantis'];
  return Array.from({ length: count }, (_, i) => {
    const id = i < suite.length ? suite[i] : 'app' + String(i).padStart(2, '0');
    switch ((i + step) % 5) {
      case 0:
        return installed(id, { update: true, running: step % 2 === 0 });
      case 1:
        return installed(id, { manual_url: 'https://lumivox.example/manual#' + id });
      case 2:
        return app(id);
      case 3:
        return app(id, { canInstall: false, reason: '現在、配布の準備中です' });
      default:
        return installed(id, { needsDesktop: id === 'corvantis', running: step % 3 === 0 });
    }
  });
}

// The step-th state of a cycle: apps change condition, a job moves through its phases, the
// launcher offer, warnings and errors come and go.
function changingState(count, step) {
  const phases = ['downloading', 'downloading', 'verifying', 'installing', 'done'];
  const phase = phases[step % phases.length];
  return state({
    apps: apps(count, step),
    job: step % CYCLE === CYCLE - 1 ? null : job('pellin', 'update', phase, { received: step * 1_000_000, total: 20_000_000 }),
    launcherUpdate: step % 4 === 0 ? launcherRelease('0.2.0') : null,
    error: step % 7 === 3 ? 'カタログを取得できません' : '',
    updateWarnings: step % 3 === 1 ? ['更新情報を確認できませんでした'] : undefined,
    refreshing: step % 6 === 5,
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Median over batches of the mean time of one render, as wall-clock time and as the CPU time
// of the page's main thread. Batches smooth out the browser's coarse timer; the CPU time is
// what to judge by on a busy machine, where wall-clock time also counts the moments the
// thread waited for a core.
async function timeRenders(launcher, states) {
  const { page } = launcher;
  const client = await page.context().newCDPSession(page);
  await client.send('Performance.enable');
  const threadTime = async () =>
    (await client.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  // The page's own polls would render in between: leave them unanswered.
  await launcher.reply('launcherState', { pending: true });
  await page.evaluate((all) => {
    window.benchStates = all;
  }, states);

  const wall = [];
  const cpu = [];
  for (let b = 0; b < BATCHES; b++) {
    const before = await threadTime();
    const elapsed = await page.evaluate(
      ({ first, count }) => {
        const started = performance.now();
        for (let r = 0; r < count; r++) {
          state = window.benchStates[(first + r) % window.benchStates.length];
          render();
        }
        return performance.now() - started;
      },
      { first: b * RENDERS_PER_BATCH, count: RENDERS_PER_BATCH },
    );
    const after = await threadTime();
    if (b >= 5) {
      // the first batches warm the engine up
      wall.push(elapsed / RENDERS_PER_BATCH);
      cpu.push(((after - before) * 1000) / RENDERS_PER_BATCH);
    }
  }
  await client.detach();
  return { wall: median(wall), cpu: median(cpu) };
}

async function countAfterPolls(launcher, states) {
  const { page } = launcher;
  const client = await page.context().newCDPSession(page);
  const counts = await page.evaluate(
    async ({ states, polls, cycle }) => {
      const count = () => {
        let nodes = 0;
        const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
        while (walker.nextNode()) {
          nodes++;
        }
        return nodes;
      };
      const marks = {};
      for (let i = 1; i <= polls; i++) {
        window.__standIn.state = states[i % states.length];
        await poll();
        if (i % (cycle * 10) === 0) {
          marks[i] = count();
        }
      }
      return marks;
    },
    { states, polls: POLLS, cycle: CYCLE },
  );
  await client.send('HeapProfiler.collectGarbage');
  const counters = await client.send('Memory.getDOMCounters');
  return { counts, counters };
}

async function main() {
  const browser = await launchBrowser();
  let failed = false;
  try {
    console.log(`machine load (1, 5, 15 min): ${os.loadavg().map((l) => l.toFixed(2)).join(', ')} on ${os.cpus().length} cores`);
    for (const count of [4, 40]) {
      const launcher = await openLauncher(browser, { state: changingState(count, 0), realTime: true });
      const states = Array.from({ length: CYCLE }, (_, step) => changingState(count, step));
      const { wall, cpu } = await timeRenders(launcher, states);
      const ratio = cpu / RENDER_GOAL_MS;
      const verdict = count === 4 ? (ratio < 1 ? 'goal met' : 'GOAL MISSED') : 'for scale';
      console.log(
        `render, ${String(count).padStart(2)} apps: median ${cpu.toFixed(3)} ms main-thread CPU per render, ` +
          `${ratio.toFixed(3)} × the ${RENDER_GOAL_MS} ms goal (${verdict}); wall-clock ${wall.toFixed(3)} ms`,
      );
      if (count === 4 && ratio >= 1) {
        failed = true;
      }
      await launcher.close();
    }

    const states = Array.from({ length: CYCLE }, (_, step) => changingState(4, step));
    const launcher = await openLauncher(browser, { state: states[0], realTime: true });
    const { counts, counters } = await countAfterPolls(launcher, states);
    const marks = Object.keys(counts).map(Number);
    const first = counts[marks[0]];
    const last = counts[marks[marks.length - 1]];
    console.log(
      `document nodes over ${POLLS} polls (4 apps): ` +
        marks.map((m) => `${m}: ${counts[m]}`).join(', ') +
        ` — ${(last / first).toFixed(3)} × the count after ${marks[0]} polls`,
    );
    console.log(
      `after garbage collection: ${counters.nodes} live nodes, ${counters.jsEventListeners} listeners, ` +
        `${counters.documents} documents`,
    );
    if (new Set(Object.values(counts)).size !== 1) {
      console.log('GOAL MISSED: the document grows with polls');
      failed = true;
    } else {
      console.log('no growth (goal met)');
    }
    await launcher.close();
  } finally {
    await browser.close();
  }
  process.exitCode = failed ? 1 : 0;
}

await main();
