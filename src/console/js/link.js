// Talking to the driver: the state poll that draws every window, and the
// operator's actions sent back. Everything the page shows comes from
// /api/v1/console/state; the only state kept in the page is what a window
// keeps for itself (which tab is open, text being typed, the dialogs).
//
// A window is a module with any of:
//   wire()                   hooks its controls up, once, before the first poll
//   render(state, previous)  draws it from the driver's state
//   events(list)             takes the new events (journal lines and the rest)
import { $ } from './dom.js';
import { showMessage } from './dialogs.js';
import { showToast } from './toasts.js';

const POLL_MS = 400;
const ENDED_POLL_MS = 2000;
const FAILURES_BEFORE_ENDED = 3;

const tokenMeta = document.querySelector('meta[name="tarvo-console-token"]');
const token = tokenMeta ? tokenMeta.content : '';

let windows = [];
let state = null;            // the last state drawn
let lastSeq = 0;             // newest event already handled
let firstAnswer = true;      // history: journal lines only, no dialogs
let actionGeneration = 0;    // bumped by every action, so a poll sent before it is not drawn
let polling = false;
let pollSoon = false;
let pollTimer = 0;
let failures = 0;
let ended = false;
let exitRequested = false;
const inFlight = new Set();

// Wires the windows, in the order given, then starts polling; they are
// drawn in the same order, so dialogs opened by later ones stack above.
export function start(list) {
  windows = list;
  for (const w of windows) if (w.wire) w.wire();
  poll();
}

// The state last drawn, or null before the first answer. A window may change
// it to show an action at once, then redraw().
export function currentState() {
  return state;
}

// Draws a change made in the page at once; the poll after the action confirms it.
export function redraw() {
  if (state) draw(state);
}

export function setLocalSetting(key, value) {
  if (!state) return;
  state.settings = Object.assign({}, state.settings, { [key]: value });
  draw(state);
}

// After an exit the operator asked for, the first poll that fails means the
// driver has gone, not that it is slow.
export function expectExit(on) {
  exitRequested = on;
}

export function exitExpected() {
  return exitRequested;
}

// The address of a file a window hands out. A link (a download, a PDF opened
// in a new tab) cannot set a header, but it goes with the session cookie, so
// the token stays out of addresses that the browser keeps in its history.
export function fileLink(source, folder, name, view) {
  const query = new URLSearchParams({ source, folder, name });
  if (view) query.set('view', '1');
  return '/api/v1/console/file?' + query.toString();
}

// ---- Actions ----

// Actions go to the driver one at a time, in the order the operator made
// them, so two quick changes of one setting cannot arrive swapped. A button
// pressed again while its action is still on its way is not sent twice.
const ONCE = new Set(['start_driver', 'stop_driver', 'exit', 'edit_connection', 'save_connection', 'auto_detect',
  'auto_detect_stop_retry', 'auto_detect_exit', 'clear_articles', 'open_drawer',
  'report_x', 'report_z', 'reports_open', 'reports_standard', 'reports_print', 'reports_display',
  'cash_open', 'cash_confirm', 'vat_button1']);
let actionQueue = Promise.resolve();

export function act(action, fields) {
  if (ONCE.has(action)) {
    if (inFlight.has(action)) return Promise.resolve(null);
    inFlight.add(action);
  }
  actionGeneration++;
  const run = actionQueue.then(() => send(action, fields)).finally(() => {
    inFlight.delete(action);
    actionGeneration++;  // a poll answered while this ran may predate it
    requestPoll();
  });
  actionQueue = run;
  return run;
}

async function send(action, fields) {
  try {
    const response = await fetch('/api/v1/console/action', {
      method: 'POST',
      cache: 'no-store',
      headers: { 'Content-Type': 'application/json', 'X-Tarvo-Console': token },
      body: JSON.stringify(Object.assign({ action }, fields || {})),
    });
    let body = null;
    try { body = await response.json(); } catch (e) { body = null; }
    // Refusals the operator should know about arrive as message events;
    // only a request the driver could not understand is shown from here
    // (and the answer says so, for a window that shows its own refusals).
    let shown = false;
    if (response.status === 400) {
      showMessage('', (body && body.error) || 'Cerere invalida: ' + action);
      shown = true;
    } else if (response.status === 403) {
      showMessage('', 'Pagina nu mai este valabila pentru aceasta rulare Tarvo. Reincarcati pagina.');
      shown = true;
    }
    const answer = body && typeof body === 'object' ? body : { ok: false };
    if (shown) answer.shown = true;
    return answer;
  } catch (e) {
    return null;  // the poll notices when the driver is gone
  }
}

// ---- The state poll ----

function requestPoll() {
  if (polling) { pollSoon = true; return; }
  clearTimeout(pollTimer);
  pollTimer = setTimeout(poll, 0);
}

async function poll() {
  polling = true;
  pollSoon = false;
  const generation = actionGeneration;
  try {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 5000);
    let response;
    try {
      response = await fetch('/api/v1/console/state?since=' + lastSeq, { cache: 'no-store', signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
    // The session has ended (Tarvo started again, not in place): the page
    // shows again what this browser may see, the way in.
    if (response.status === 403) {
      location.reload();
      return;
    }
    if (!response.ok) throw new Error('HTTP ' + response.status);
    const next = await response.json();
    failures = 0;
    // A driver that came back (restarted in place after an update, keeping
    // the session) has a new token and a new event sequence: start again
    // from a fresh page.
    if (ended || (typeof next.last_seq === 'number' && next.last_seq < lastSeq)) {
      location.reload();
      return;
    }
    receive(next, generation === actionGeneration);
    if (generation !== actionGeneration) pollSoon = true;
  } catch (e) {
    failures++;
    if (exitRequested || failures >= FAILURES_BEFORE_ENDED) showEnded();
  } finally {
    polling = false;
    clearTimeout(pollTimer);
    pollTimer = setTimeout(poll, ended ? ENDED_POLL_MS : pollSoon ? 0 : POLL_MS);
  }
}

function receive(next, drawIt) {
  const fresh = (next.events || []).filter((event) => event.seq > lastSeq);
  for (const w of windows) if (w.events) w.events(fresh);
  if (!firstAnswer) {
    for (const event of fresh) {
      if (event.kind === 'message') showMessage(event.title, event.text, event.level);
      else if (event.kind === 'notification') showToast(event);
    }
  }
  if (typeof next.last_seq === 'number') lastSeq = Math.max(lastSeq, next.last_seq);
  firstAnswer = false;
  if (!drawIt) return;
  const previous = state;
  state = next;
  draw(previous);
}

function draw(previous) {
  for (const w of windows) if (w.render) w.render(state, previous);
}

function showEnded() {
  if (ended) return;
  ended = true;
  $('ended').hidden = false;
}
