// A scripted stand-in for the fourteen functions that the launcher binds into its page. It is
// injected before the page's own script runs (Playwright's addInitScript) and keeps everything
// a test needs on window.__standIn:
//
//   state    the State snapshot that launcherState answers with; undefined keeps every
//            launcherState call pending, like a launcher that has not answered yet
//   replies  per function name: { value }, { reject }, { pending: true } (never settles) or
//            { hold: true } (settles when the test releases it); a function without a reply
//            answers like an idle launcher (null, false for launcherRefreshIfStale,
//            { connected: false } for the account functions)
//   held     per function name, the settle functions of held calls, oldest first
//   calls    every call in order: { name, args, at } with `at` read from the page's clock
//
// Answers travel through JSON as they do from the real launcher, so the page never shares an
// object with the test.
export function installStandIn(initial) {
  const names = [
    'launcherAccount',
    'launcherAccountLogin',
    'launcherAccountLogout',
    'launcherState',
    'launcherRefresh',
    'launcherRefreshIfStale',
    'launcherAttention',
    'launcherInstall',
    'launcherUninstall',
    'launcherLaunch',
    'launcherCancelJob',
    'launcherDismissJob',
    'launcherUpdateSelf',
    'launcherOpen',
  ];
  const standIn = {
    state: initial.state === null ? undefined : initial.state,
    replies: initial.replies || {},
    calls: [],
    held: {},
  };
  const viaJson = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const idleAnswer = (name) => {
    if (name === 'launcherState') {
      return standIn.state;
    }
    if (name === 'launcherRefreshIfStale') {
      return false;
    }
    if (name === 'launcherAccount' || name === 'launcherAccountLogout') {
      return { connected: false };
    }
    return null;
  };
  for (const name of names) {
    window[name] = (...args) => {
      standIn.calls.push({ name, args: viaJson(args), at: Date.now() });
      const reply = standIn.replies[name];
      if (reply && reply.pending) {
        return new Promise(() => {});
      }
      if (reply && reply.hold) {
        return new Promise((resolve, reject) => {
          (standIn.held[name] = standIn.held[name] || []).push((outcome) => {
            if ('reject' in outcome) {
              reject(outcome.reject);
            } else {
              resolve(viaJson(outcome.value));
            }
          });
        });
      }
      if (reply && 'reject' in reply) {
        return Promise.reject(reply.reject);
      }
      if (reply && 'value' in reply) {
        return Promise.resolve(viaJson(reply.value));
      }
      if (name === 'launcherState' && standIn.state === undefined) {
        return new Promise(() => {});
      }
      return Promise.resolve(viaJson(idleAnswer(name)));
    };
  }
  Object.defineProperty(window, '__standIn', { value: standIn });
}
