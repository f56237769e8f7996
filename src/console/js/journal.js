// The driver's journal under the driver page: every line it logged, the
// newest at the end.
import { $ } from './dom.js';

const JOURNAL_LIMIT = 2000;

function addJournalLine(event) {
  const journal = $('journal');
  const line = document.createElement('div');
  line.className = 'line';
  const prefix = document.createElement('span');
  prefix.className = 'prefix';
  prefix.textContent = '[' + event.time + '] (' + event.title + ') ';
  const text = document.createElement('span');
  const kind = Number(event.level);
  if (kind === 1 || kind === 4 || kind === 5) text.className = 'k' + kind;
  text.textContent = event.text;
  line.append(prefix, text);
  if (event.replace_last && journal.lastElementChild) {
    journal.replaceChild(line, journal.lastElementChild);
  } else {
    journal.appendChild(line);
    while (journal.childElementCount > JOURNAL_LIMIT) journal.firstElementChild.remove();
  }
}

// Lines from the first answer too: the page opens on the run's history.
export function events(list) {
  let added = false;
  for (const event of list) {
    if (event.kind !== 'journal') continue;
    addJournalLine(event);
    added = true;
  }
  if (!added) return;
  const journal = $('journal');
  journal.scrollTop = journal.scrollHeight;
}
