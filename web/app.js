'use strict';

// The launcher's page. Every 700 ms it asks the launcher for its whole state and redraws from
// it; clicks become calls of the launcher's bound functions (launcherInstall and friends),
// which are the only things this script relies on besides the document.
//
// Text that comes from outside (catalog entries, release notes, messages, account answers)
// only ever reaches the document as text: textContent or setAttribute, never markup, because
// this page holds functions that install programs.

// ---- page variables ----

let state = null;
let lastJobKey = '';
// What the document was last drawn from (drawnKey); '' before the first redraw.
let drawn = '';
let queue = [];
let seenUpdates = null;
let icons = {};
const actions = {
  install: 'インストール',
  update: '更新',
  uninstall: 'アンインストール',
  launcher: 'ランチャーの更新',
};
let accountPolling = false;

let toastTimer = 0;
const BUSY_PHASES = ['downloading', 'verifying', 'closing', 'installing', 'uninstalling'];
const WORKING_PHASES = ['verifying', 'closing', 'installing', 'uninstalling'];
const POLL_MS = 700;
const ACCOUNT_POLL_MS = 15000;
const NEXT_BATCH_ITEM_MS = 800;
const REFRESH_SETTLE_MS = 300;

// ---- foundations ----

function $(id) {
  return document.getElementById(id);
}

function noop() {}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function has(map, key) {
  return map !== null && typeof map === 'object' && Object.prototype.hasOwnProperty.call(map, key);
}

function nonEmpty(value) {
  return typeof value === 'string' && value !== '';
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function describe(rejection) {
  if (rejection !== null && typeof rejection === 'object' && rejection.message !== undefined) {
    return String(rejection.message);
  }
  return String(rejection);
}

// Calls a bound function right away, so calls reach the launcher in the order they are made.
// A missing function or one that throws becomes a rejected promise like any launcher error.
function invoke(name, ...args) {
  try {
    return Promise.resolve(window[name](...args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function optionalInvoke(name) {
  if (typeof window[name] !== 'function') {
    return;
  }
  invoke(name).catch(noop);
}

function call(name, ...args) {
  return invoke(name, ...args).catch((err) => {
    toast(describe(err), true);
    throw err;
  });
}

function toast(text, error) {
  const box = $('toast');
  box.textContent = text;
  box.className = error ? 'toast error' : 'toast';
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.hidden = true;
  }, error ? 7000 : 3500);
}

// Redraws are drawn here first: a document that is never shown, so that the images of a copy
// are not fetched or decoded again on every poll and building a copy costs the page nothing.
// Elements move into the live page only when they are new there.
const scratch = document.implementation.createHTMLDocument('');

function el(tag, className, text) {
  const node = scratch.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (text !== undefined && text !== null) {
    node.textContent = text;
  }
  return node;
}

function button(label, className, onclick, disabled) {
  const node = el('button', className, label);
  node.type = 'button';
  node.dataset.key = label;
  node.onclick = onclick || null;
  node.disabled = Boolean(disabled);
  return node;
}

// Writes only changes: rewriting the same text would make screen readers announce a status
// line again on every poll.
function setText(node, text) {
  if (node.textContent !== text) {
    node.textContent = text;
  }
}

function jobBusy() {
  return Boolean(state && state.job && BUSY_PHASES.includes(state.job.phase));
}

function openModal(dialog) {
  if (!dialog.open) {
    dialog.showModal();
  }
}

// ---- keyed redraw ----
//
// Live elements are merged with a freshly drawn copy instead of being replaced, so that
// keyboard focus, open disclosure widgets and a click whose mouse button went down before the
// poll all survive the redraw.

function renderSection(id, draw) {
  const live = $(id);
  const copy = scratch.importNode(live, false);
  draw(copy);
  updateElement(live, copy);
}

function updateElement(current, next) {
  syncAttributes(current, next);
  if (current.onclick !== next.onclick) {
    current.onclick = next.onclick;
  }

  // `cursor` is the live child at the position being filled; everything before it is done.
  let cursor = current.firstChild;
  for (const child of Array.from(next.childNodes)) {
    const match = findMatch(cursor, child);
    if (!match) {
      current.insertBefore(child, cursor);
      continue;
    }
    if (match === cursor) {
      cursor = cursor.nextSibling;
    } else {
      current.insertBefore(match, cursor);
    }
    if (match.nodeType === Node.ELEMENT_NODE) {
      updateElement(match, child);
    } else if (match.nodeValue !== child.nodeValue) {
      match.nodeValue = child.nodeValue;
    }
  }
  while (cursor) {
    const unmatched = cursor;
    cursor = cursor.nextSibling;
    current.removeChild(unmatched);
  }
}

function syncAttributes(current, next) {
  // The user opens and closes a details element; a redraw must not undo that.
  const keep = current.tagName === 'DETAILS' ? 'open' : null;
  // Attribute names rather than the attributes collection: reading the collection makes an
  // Attr object per attribute on every poll.
  for (const name of current.getAttributeNames()) {
    if (name !== keep && !next.hasAttribute(name)) {
      current.removeAttribute(name);
    }
  }
  for (const name of next.getAttributeNames()) {
    const value = next.getAttribute(name);
    if (name !== keep && current.getAttribute(name) !== value) {
      current.setAttribute(name, value);
    }
  }
}

// The first live child from `from` on with the same node type, tag and data-key.
function findMatch(from, child) {
  const key = keyOf(child);
  for (let candidate = from; candidate; candidate = candidate.nextSibling) {
    if (
      candidate.nodeType === child.nodeType &&
      candidate.nodeName === child.nodeName &&
      keyOf(candidate) === key
    ) {
      return candidate;
    }
  }
  return null;
}

function keyOf(node) {
  return node.nodeType === Node.ELEMENT_NODE ? node.getAttribute('data-key') : null;
}

// ---- render ----

function render() {
  setText($('version'), 'v' + state.version);
  renderChecked();
  noticeUpdates();
  renderWarnings();
  renderBanner();
  renderApps();
  renderJob();
  renderUpdatesIcon();
  renderUpdateList();
}

// ---- check line ----

function renderChecked() {
  let line = '';
  if (state.refreshing) {
    line = '更新を確認しています…';
  } else if (state.checkedAt) {
    const at = new Date(state.checkedAt * 1000);
    line =
      '最終確認 ' +
      twoDigits(at.getHours()) +
      ':' +
      twoDigits(at.getMinutes()) +
      '（開いている間は30分ごとに自動で確認）';
  }
  setText($('checked'), line);
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// ---- new-update notices ----

function updatable() {
  return list(state.apps).filter((app) => app.installed && app.updateAvailable);
}

function noticeUpdates() {
  if (!state.loaded) {
    return;
  }
  const apps = updatable();
  const launcher = state.launcherUpdate;
  const appKey = (app) => app.id + '@' + app.latest;
  const launcherKey = launcher ? 'launcher@' + launcher.latest : null;
  const keys = apps.map(appKey);
  if (launcherKey) {
    keys.push(launcherKey);
  }

  if (seenUpdates === null) {
    // Updates that were already there when the page opened are not news: no toast.
    seenUpdates = new Set(keys);
    if (keys.length > 0) {
      attention();
    }
    return;
  }

  const fresh = apps.filter((app) => !seenUpdates.has(appKey(app)));
  const freshLauncher = launcherKey !== null && !seenUpdates.has(launcherKey);
  keys.forEach((key) => seenUpdates.add(key));

  if (fresh.length > 0) {
    toast(fresh.map((app) => app.name + ' v' + app.latest).join('、') + ' の更新が見つかりました');
  } else if (freshLauncher) {
    toast('ランチャー v' + launcher.latest + ' の更新が見つかりました');
  }
  if (fresh.length > 0 || freshLauncher) {
    attention();
  }
}

function attention() {
  optionalInvoke('launcherAttention');
}

// ---- update warnings ----

function renderWarnings() {
  renderSection('updateWarnings', (box) => {
    const warnings = list(state.updateWarnings);
    warnings.forEach((warning) => box.append(el('p', null, warning)));
    box.hidden = warnings.length === 0;
  });
}

// ---- banner ----

function renderBanner() {
  const busy = jobBusy();
  renderSection('banner', (banner) => {
    banner.className = 'banner';
    banner.hidden = true;

    const launcher = state.launcherUpdate;
    if (launcher) {
      banner.hidden = false;
      banner.append(
        el('p', 'banner-text', '新しいランチャー v' + launcher.latest + ' があります。'),
        group(
          'banner-actions',
          button('更新内容を表示', 'ghost', () =>
            showNotes('ランチャー', launcher.latest, launcher.release_notes),
          ),
          button('更新して再起動', 'primary', updateSelf, busy),
        ),
      );
      return;
    }

    if (state.error) {
      banner.hidden = false;
      banner.className = 'banner warn';
      banner.append(
        el('p', 'banner-text', state.error),
        group('banner-actions', button('再試行', null, refresh)),
      );
      return;
    }

    const apps = updatable();
    if (apps.length === 0) {
      return;
    }
    banner.hidden = false;
    banner.className = 'banner update';
    const rows = el('div', 'update-list');
    rows.append(
      el('strong', null, apps.length === 1 ? '更新があります' : apps.length + '個のアプリに更新があります'),
    );
    apps.forEach((app) => rows.append(updateItem(app)));

    const ready = apps.filter((app) => app.canInstall);
    let label = '更新する';
    if (ready.length > 1) {
      label = 'まとめて更新';
    } else if (ready.length === 1 && apps.length > 1) {
      label = ready[0].name + 'を更新';
    }
    const disabled = busy || queue.length > 0 || ready.length === 0;
    banner.append(
      rows,
      group('banner-actions', button(label, 'primary', () => updateApps(ready), disabled)),
    );
  });
}

function updateItem(app) {
  const row = el('div', 'update-item');
  row.dataset.key = app.id;
  row.append(
    el('span', 'name', app.name),
    el('span', 'ver-old', 'v' + app.version),
    el('span', 'arrow', '→'),
    el('span', 'ver-new', 'v' + app.latest),
  );
  let hint = '';
  if (app.running) {
    hint = '終了を確認して更新できます';
  } else if (!app.canInstall) {
    hint = app.reason || '現在は更新できません';
  }
  if (hint) {
    row.append(el('span', 'hint', hint));
  }
  return row;
}

function group(className, ...children) {
  const box = el('div', className);
  box.append(...children);
  return box;
}

// ---- app grid ----

function renderApps() {
  renderSection('apps', (grid) => {
    if (!state.loaded) {
      if (!state.error) {
        grid.append(el('p', 'empty', 'アプリの一覧を読み込んでいます…'));
      }
      return;
    }
    list(state.apps).forEach((app) => grid.append(card(app)));
  });
}

function card(app) {
  const article = el('article', 'card ' + app.id);
  article.dataset.key = app.id;

  const title = el('div', 'card-title');
  title.append(el('h2', null, app.name), pills(app));
  article.append(group('card-head', iconTile(app), title));
  article.append(el('p', 'summary', app.summary || ''));
  article.append(cardButtons(app));

  const reason = reasonLine(app);
  if (reason) {
    article.append(el('p', 'reason', reason));
  }
  return article;
}

function iconTile(app) {
  const tile = el('div', 'icon');
  if (has(icons, app.id) && typeof icons[app.id] === 'string') {
    const image = el('img');
    image.setAttribute('src', icons[app.id]);
    image.setAttribute('alt', '');
    tile.append(image);
  } else {
    tile.append(Array.from(app.name || '')[0] || '');
  }
  return tile;
}

function pills(app) {
  const row = el('div', 'pills');
  if (app.installed) {
    row.append(el('span', 'pill ok', 'インストール済み v' + app.version));
    if (app.needsDesktop) {
      row.append(el('span', 'pill ng', 'エージェント未導入'));
    }
    if (app.running) {
      row.append(el('span', 'pill run', '起動中'));
    }
  } else if (app.latest) {
    row.append(el('span', 'pill', '最新版 v' + app.latest));
  } else {
    row.append(el('span', 'pill', '未公開'));
  }
  return row;
}

function cardButtons(app) {
  const busy = jobBusy();
  const row = el('div', 'card-actions');
  if (app.installed) {
    if (app.needsDesktop) {
      row.append(button('エージェントを追加', 'primary', () => install(app), busy || !app.canInstall));
    } else {
      const ownJob = busy && state.job.appId === app.id;
      row.append(button('起動', 'primary', () => launch(app), ownJob));
    }
    row.append(el('span', 'spacer'));
    row.append(button('アンインストール', 'ghost danger', () => uninstall(app), busy || app.running));
  } else {
    row.append(button('インストール', 'primary', () => install(app), busy || !app.canInstall));
  }
  if (app.manual_url) {
    row.append(button('使い方', 'link', () => call('launcherOpen', app.manual_url).catch(noop)));
  }
  row.append(
    button('更新内容を表示', 'ghost', () => showNotes(app.name, app.latest, app.release_notes)),
  );
  return row;
}

function reasonLine(app) {
  if (app.updateError) {
    return app.updateError;
  }
  // The companion can be blocked while installed (its install settings are unreadable, say);
  // other installed apps only ever show why they cannot be updated, in the update views.
  if (app.id === 'corvantis' && app.installed && !app.canInstall && !app.updateAvailable) {
    return app.reason || '';
  }
  if (!app.installed && !app.canInstall) {
    return app.reason || '';
  }
  return '';
}

function launch(app) {
  return call('launcherLaunch', app.id).then(() => toast(app.name + 'を起動しました'), noop);
}

// ---- confirmations, install and uninstall ----

function confirmDialog(title, text, ok) {
  const dialog = $('confirm');
  if (dialog.open) {
    return Promise.resolve(false);
  }
  $('confirmTitle').textContent = title;
  $('confirmText').textContent = text;
  $('confirmOk').textContent = ok;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    // Escape closes the dialog without a return value, which counts as cancelled.
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
  });
}

// The three faces of one install flow: adding the companion's agent, updating, installing.
function installQuestion(app) {
  if (app.needsDesktop) {
    return {
      title: 'Corvantisのエージェントを追加しますか？',
      text:
        'v' +
        app.latest +
        ' をインストールし、エージェント本体を追加します。既存のインストール先とCodex CLI／Claude Codeの選択構成は保持します。起動中のCorvantisは終了します。作業を保存してください。',
      ok: '終了して追加',
      update: true,
    };
  }
  if (app.installed) {
    return {
      title: app.name + 'を終了して更新しますか？',
      text:
        'v' +
        app.latest +
        ' をダウンロードして更新します。起動中の場合はアプリを終了します。未保存の作業を保存してください。保存済みのファイルや設定は残ります。',
      ok: '終了して更新',
      update: true,
    };
  }
  return {
    title: app.name + 'をインストールしますか？',
    text:
      'v' +
      app.latest +
      ' をダウンロードしてインストールします。インストール先はこのユーザーのフォルダーです（管理者権限は不要）。',
    ok: 'インストール',
    update: false,
  };
}

function install(app) {
  const question = installQuestion(app);
  return confirmDialog(question.title, question.text, question.ok).then((confirmed) =>
    confirmed ? startThenPoll('launcherInstall', app.id, question.update) : poll(),
  );
}

function uninstall(app) {
  const text =
    app.id === 'corvantis'
      ? 'Corvantis本体を削除し、Codex CLI／Claude CodeのCorvantis接続設定も解除します。会話履歴・プロジェクトなどの作成データは残ります。'
      : 'アプリ本体を削除します。会話履歴・プロジェクト・設定などの作成したファイルは残ります。';
  return confirmDialog(app.name + 'をアンインストールしますか？', text, 'アンインストール').then(
    (confirmed) => (confirmed ? startThenPoll('launcherUninstall', app.id) : poll()),
  );
}

// A rejected start has already shown its toast; the regular poll follows, so none here.
function startThenPoll(name, ...args) {
  return call(name, ...args).then(() => poll(), noop);
}

// ---- release notes ----

function showNotes(name, version, notes) {
  $('notesTitle').textContent = name + ' v' + version + ' の更新内容';
  $('notesText').textContent = notes || 'このバージョンの更新内容は登録されていません。';
  openModal($('releaseNotes'));
}

// ---- job panel ----

function renderJob() {
  const panel = $('job');
  const job = state.job;
  if (!job) {
    panel.hidden = true;
    return;
  }
  const phase = job.phase;
  panel.hidden = false;
  let className = 'job';
  if (phase === 'failed' || phase === 'cancelled') {
    className += ' failed';
  }
  if (phase === 'done') {
    className += ' done';
  }
  if (panel.className !== className) {
    panel.className = className;
  }

  setText($('jobTitle'), jobTitle(job));

  const measured = phase === 'downloading' && job.total > 0;
  let message = job.message || '';
  if (measured) {
    message += ' ' + megabytes(job.received) + ' / ' + megabytes(job.total) + ' MB';
  }
  if (queue.length > 0) {
    message += '（このあと ' + queue.length + '件）';
  }
  setText($('jobMessage'), message);

  const bar = $('jobProgress');
  if (measured) {
    const percent = Math.min(100, (Math.max(0, job.received) / job.total) * 100);
    bar.hidden = false;
    if (!bar.hasAttribute('value') || bar.value !== percent) {
      bar.value = percent;
    }
  } else if (WORKING_PHASES.includes(phase)) {
    bar.hidden = false;
    bar.removeAttribute('value');
  } else {
    bar.hidden = true;
  }

  $('jobCancel').hidden = phase !== 'downloading';
  $('jobClose').hidden = jobBusy();

  const key = job.appId + job.action + phase;
  if (key !== lastJobKey) {
    lastJobKey = key;
    jobPhaseReached(job);
  }
}

// "Lumivox Pellin — インストール"; a job whose app is not in the list (the launcher's own
// update) gets the action's title alone.
function jobTitle(job) {
  const app = list(state.apps).find((candidate) => candidate.id === job.appId);
  const action = has(actions, job.action) ? actions[job.action] : '';
  return (app ? app.name + ' — ' : '') + action;
}

function megabytes(bytes) {
  return (bytes / 1000000).toFixed(1);
}

// Runs once per phase of a job, however many polls show that phase.
function jobPhaseReached(job) {
  if (job.phase === 'done') {
    toast(job.message);
    call('launcherRefresh').catch(noop);
    if (queue.length > 0) {
      const next = queue.shift();
      setTimeout(() => {
        call('launcherInstall', next, true)
          .catch(() => {
            queue = [];
          })
          .then(() => poll());
      }, NEXT_BATCH_ITEM_MS);
    }
    return;
  }
  if (job.phase === 'failed') {
    toast(job.message, true);
  }
  if ((job.phase === 'failed' || job.phase === 'cancelled') && queue.length > 0) {
    queue = [];
    toast(job.message + '。残りの更新は中止しました', true);
  }
}

function cancelJob() {
  call('launcherCancelJob').catch(noop);
}

function dismissJob() {
  call('launcherDismissJob').catch(noop);
  lastJobKey = '';
  poll();
}

// ---- batch update ----

function updateApps(apps) {
  if (apps.length === 0) {
    return Promise.resolve();
  }
  if (apps.length === 1) {
    return install(apps[0]);
  }
  const text =
    apps.map((app) => app.name + '（v' + app.version + ' → v' + app.latest + '）').join('、') +
    'を順番に更新します。起動中の場合は終了します。未保存の作業を保存してください。保存済みのファイルや設定は残ります。';
  return confirmDialog('アプリを終了してまとめて更新しますか？', text, '終了してまとめて更新').then(
    (confirmed) => {
      if (!confirmed) {
        return undefined;
      }
      // The rest start one by one as the job panel sees each install reach "done".
      queue = apps.slice(1).map((app) => app.id);
      return call('launcherInstall', apps[0].id, true)
        .catch(() => {
          queue = [];
        })
        .then(() => poll());
    },
  );
}

function updateSelf() {
  return call('launcherUpdateSelf').then(() => poll(), noop);
}

// ---- updates button ----

function renderUpdatesIcon() {
  const count = updatable().length + (state.launcherUpdate ? 1 : 0);
  const open = $('openUpdates');
  open.disabled = false;
  open.classList.toggle('has-updates', count > 0);
  open.setAttribute('aria-label', count > 0 ? '更新（' + count + '件）' : '更新');
  open.setAttribute('title', count > 0 ? '更新が' + count + '件あります' : '更新を表示');
  const badge = $('updateCount');
  setText(badge, String(count));
  badge.hidden = count === 0;
  $('refreshUpdates').disabled = Boolean(state.refreshing);
}

function openUpdates() {
  openModal($('updatesDialog'));
  refreshIfStale();
}

function closeUpdates() {
  $('updatesDialog').close();
}

// ---- updates dialog ----

function renderUpdateList() {
  const apps = updatable();
  const launcher = state.launcherUpdate;
  const busy = jobBusy() || queue.length > 0;
  renderSection('updatesList', (box) => {
    list(state.updateWarnings).forEach((warning) => box.append(el('p', 'reason', warning)));
    if (state.error) {
      box.append(el('p', 'error', state.error));
    }
    if (launcher) {
      box.append(
        updateEntry('launcher', 'Lumivox Launcher', 'v' + state.version + ' → v' + launcher.latest, '', [
          button('更新内容を表示', 'ghost', () =>
            showNotes('Lumivox Launcher', launcher.latest, launcher.release_notes),
          ),
          button(
            '更新して再起動',
            'primary',
            () => {
              closeUpdates();
              updateSelf();
            },
            busy,
          ),
        ]),
      );
    }
    apps.forEach((app) => {
      let reason = '';
      if (app.running) {
        reason = '起動中です。終了を確認して更新できます。';
      } else if (!app.canInstall) {
        reason = app.reason || '現在は更新できません';
      }
      box.append(
        updateEntry(app.id, app.name, 'v' + app.version + ' → v' + app.latest, reason, [
          button('更新内容を表示', 'ghost', () => showNotes(app.name, app.latest, app.release_notes)),
          button(
            'v' + app.latest + ' に更新',
            'primary',
            () => {
              closeUpdates();
              install(app);
            },
            busy || !app.canInstall,
          ),
        ]),
      );
    });
    const ready = apps.filter((app) => app.canInstall);
    if (ready.length > 1) {
      box.append(
        group(
          'updates-all',
          button(
            'まとめて更新',
            'primary',
            () => {
              closeUpdates();
              updateApps(ready);
            },
            busy,
          ),
        ),
      );
    }
    if (apps.length === 0 && !launcher) {
      box.append(el('p', 'updates-empty', emptyUpdatesText()));
    }
  });
}

function updateEntry(key, name, versions, reason, buttons) {
  const entry = el('div', 'update-entry');
  entry.dataset.key = key;
  entry.append(el('h3', null, name), el('p', 'versions', versions));
  if (reason) {
    entry.append(el('p', 'reason', reason));
  }
  entry.append(group('entry-actions', ...buttons));
  return entry;
}

function emptyUpdatesText() {
  if (!state.loaded) {
    return '更新情報を読み込んでいます…';
  }
  if (state.error || list(state.updateWarnings).length > 0) {
    return '更新情報を取得できないアプリがあります。再確認してください。';
  }
  return 'すべてのアプリは最新です。';
}

// ---- polling and refresh ----

function poll() {
  return invoke('launcherState')
    .then((next) => {
      if (next === null || typeof next !== 'object') {
        throw new TypeError('not a state');
      }
      const text = JSON.stringify(next);
      const from = drawnKey(text);
      if (from === drawn) {
        return;
      }
      state = next;
      render();
      // A redraw that moved the batch on or met a new job phase drew part of the document
      // from the earlier values; the next poll draws it again.
      drawn = drawnKey(text) === from ? from : '';
    })
    .catch(noop);
}

// Everything a redraw reads besides the document: the state, the batch still queued and the
// last job phase seen. The page's own handlers write nothing a redraw draws, so while this
// stays the same a redraw would change nothing, and an idle window then costs the web
// process one comparison per poll instead of a merge of every section.
function drawnKey(stateText) {
  return stateText + '\n' + queue.length + '\n' + lastJobKey;
}

function refresh() {
  return call('launcherRefresh')
    .then(() => delay(REFRESH_SETTLE_MS))
    .then(() => poll(), noop);
}

// The launcher decides whether the last check is old enough to repeat.
function refreshIfStale() {
  optionalInvoke('launcherRefreshIfStale');
}

// ---- account panel ----
//
// Login and logout happen in the companion desktop product; the page only shows who is
// signed in there and starts those flows.

function pollCorvantisAccount() {
  if (accountPolling || typeof window.launcherAccount !== 'function') {
    return Promise.resolve();
  }
  accountPolling = true;
  return invoke('launcherAccount')
    .then(showAccount, showAccountUnreachable)
    .then(() => {
      accountPolling = false;
    });
}

function showAccount(answer) {
  const account = answer !== null && typeof answer === 'object' ? answer : {};
  const connected = account.connected === true;
  let status;
  if (nonEmpty(account.error)) {
    status = account.error;
  } else if (nonEmpty(account.message)) {
    status = account.message;
  } else if (connected) {
    status = accountUserName(account) || 'ログイン中';
  } else {
    status = '未ログイン';
  }
  setText($('corvantisAccountStatus'), status);
  setText($('corvantisLogin'), connected ? 'アカウント切り替え' : 'Google / Discordでログイン');
  $('corvantisLogout').hidden = !connected;
}

function accountUserName(account) {
  const user = account.account && account.account.user;
  return user && nonEmpty(user.name) ? user.name : '';
}

function showAccountUnreachable() {
  setText($('corvantisAccountStatus'), 'Corvantis Desktopとログインを連携');
  $('corvantisLogout').hidden = true;
}

function login() {
  const own = $('corvantisLogin');
  own.disabled = true;
  return call('launcherAccountLogin')
    .then(() => pollCorvantisAccount())
    .catch(noop)
    .then(() => {
      own.disabled = false;
    });
}

function logout() {
  const own = $('corvantisLogout');
  own.disabled = true;
  return call('launcherAccountLogout')
    .then((answer) => {
      if (answer !== null && typeof answer === 'object' && nonEmpty(answer.warning)) {
        toast(answer.warning, true);
      }
      return pollCorvantisAccount();
    })
    .catch(noop)
    .then(() => {
      own.disabled = false;
    });
}

// ---- start-up ----

function parseIcons() {
  try {
    const map = JSON.parse($('appIcons').textContent);
    return map !== null && typeof map === 'object' && !Array.isArray(map) ? map : {};
  } catch (err) {
    return {};
  }
}

function start() {
  icons = parseIcons();

  $('refresh').onclick = refresh;
  $('openUpdates').onclick = openUpdates;
  $('closeUpdates').onclick = closeUpdates;
  $('refreshUpdates').onclick = refresh;
  $('jobCancel').onclick = cancelJob;
  $('jobClose').onclick = dismissJob;
  $('corvantisLogin').onclick = login;
  $('corvantisLogout').onclick = logout;
  window.addEventListener('focus', refreshIfStale);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      refreshIfStale();
    }
  });

  setInterval(poll, POLL_MS);
  poll();
  setInterval(pollCorvantisAccount, ACCOUNT_POLL_MS);
  pollCorvantisAccount();
}

start();
