// The web sites whose pages may print through the print API: the question
// put to the operator when a page of a new site tries, and the list kept in
// "Setari Driver". The driver holds both lists; the page only asks and shows.
import { $ } from './dom.js';
import { messageBox, showMessage } from './dialogs.js';
import { act, currentState, redraw } from './link.js';

const OPEN_TO_ALL = '*';

let question = null;         // { origin, controller } of the question on screen
const answered = new Set();  // answered here, until the driver stops asking them

function printOrigins(s) {
  const view = (s && s.print_origins) || {};
  return {
    approved: Array.isArray(view.approved) ? view.approved : [],
    asking: Array.isArray(view.asking) ? view.asking : [],
    openToAll: !!view.open_to_all,
  };
}

// A refusal the driver explains is shown like the others: a message box.
function showRefusal(reply) {
  if (reply && reply.ok === false && reply.error && !reply.shown) showMessage('', reply.error);
}

export function render(s) {
  const { approved, asking, openToAll } = printOrigins(s);
  drawList(approved);
  $('origins-open-warning').hidden = !openToAll;

  for (const origin of answered) if (!asking.includes(origin)) answered.delete(origin);
  // A site no longer asked about (answered on another page, or added by
  // hand) takes its question away.
  if (question && !asking.includes(question.origin)) {
    question.controller.abort();
    question = null;
  }
  // One question at a time, oldest site first.
  if (!question) {
    const next = asking.find((origin) => !answered.has(origin));
    if (next) ask(next);
  }
}

function ask(origin) {
  const asked = { origin, controller: new AbortController() };
  question = asked;
  messageBox({
    text: 'Permiteti site-ului ' + origin + ' sa tipareasca bonuri fiscale?',
    warning: true,
    buttons: [{ label: 'Permite', value: 'allow' }, { label: 'Refuza', value: 'refuse', preselected: true }],
    signal: asked.controller.signal,
  }).then((answer) => {
    if (question === asked) question = null;
    if (answer === 'allow' || answer === 'refuse') {
      answered.add(origin);
      act(answer === 'allow' ? 'origin_allow' : 'origin_refuse', { origin }).then((reply) => {
        if (reply && reply.ok !== false) return;
        // Not taken: the driver still asks, so the page asks again.
        answered.delete(origin);
        showRefusal(reply);
        redraw();
      });
    }
    redraw();  // the next site waiting, if any
  });
}

// Redrawn only when the list changes, so a button is not replaced under a
// finger that is pressing it.
function drawList(approved) {
  const list = $('origin-list');
  const key = JSON.stringify(approved);
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...approved.map((origin) => {
    const item = document.createElement('li');
    const name = document.createElement('span');
    name.className = 'origin-name';
    name.textContent = origin;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'Sterge';
    remove.addEventListener('click', () => removeOrigin(origin));
    item.append(name, remove);
    return item;
  }));
}

// Shown gone at once; the driver's next state confirms it.
function removeOrigin(origin) {
  const s = currentState();
  if (s && s.print_origins) {
    const approved = printOrigins(s).approved.filter((o) => o !== origin);
    s.print_origins = Object.assign({}, s.print_origins, {
      approved, open_to_all: approved.includes(OPEN_TO_ALL),
    });
    redraw();
  }
  act('origin_remove', { origin }).then(showRefusal);
}

async function addOrigin() {
  const edit = $('origin-new');
  const button = $('origin-add');
  const origin = edit.value.trim();
  if (!origin) {
    edit.focus();
    return;
  }
  button.disabled = true;
  try {
    const reply = await act('origin_add', { origin });
    if (reply && reply.ok !== false) {
      if (edit.value.trim() === origin) edit.value = '';
    } else {
      showRefusal(reply);
    }
  } finally {
    button.disabled = false;
  }
}

export function wire() {
  $('origin-add').addEventListener('click', addOrigin);
  $('origin-new').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      addOrigin();
    }
  });
}
