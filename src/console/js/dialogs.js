// Dialogs over the main window: the cover under them, the message boxes and
// the dialogs the driver keeps open.
import { $ } from './dom.js';

const APP_TITLE = 'Tarvo - Driver Daisy';

function updateCover() {
  $('cover').hidden = $('dialogs').childElementCount === 0;
}

export function openDialog(dialog, focusTarget) {
  $('dialogs').appendChild(dialog);
  updateCover();
  if (focusTarget) focusTarget.focus();
}

export function closeDialog(dialog) {
  dialog.remove();
  updateCover();
}

// Dialogs the driver keeps open (reports, cash) go under any message box
// already shown, so a message that arrived with the dialog is not hidden.
export function openWindow(dialog, focusTarget) {
  const firstMessage = $('dialogs').querySelector('.message-box');
  $('dialogs').insertBefore(dialog, firstMessage);
  updateCover();
  if (focusTarget && !firstMessage) focusTarget.focus();
}

// The icon kinds of the driver's message boxes (its events' level).
const MESSAGE_KINDS = { 1: 'information', 3: 'error' };

// A modal box with buttons; resolves with the pressed button's value, or
// with undefined when the signal given takes the box away unanswered.
// `kind` ('information' or 'error') gives it that icon.
export function messageBox({ title, text, buttons, warning, kind, signal }) {
  return new Promise((resolve) => {
    const dialog = document.createElement('div');
    dialog.className = 'dialog message-box' + (warning ? ' warning' : '') + (kind ? ' ' + kind : '');
    dialog.setAttribute('role', 'alertdialog');
    dialog.setAttribute('aria-modal', 'true');
    if (kind) dialog.dataset.kind = kind;
    const heading = document.createElement('h3');
    heading.textContent = title || APP_TITLE;
    const body = document.createElement('p');
    body.className = 'text';
    body.textContent = String(text).replace(/\r\n|\r/g, '\n');
    const row = document.createElement('div');
    row.className = 'dialog-buttons';
    let preselected = null;
    for (const choice of buttons) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = choice.label;
      button.addEventListener('click', () => { closeDialog(dialog); resolve(choice.value); });
      if (choice.preselected) preselected = button;
      row.appendChild(button);
    }
    dialog.append(heading, body, row);
    openDialog(dialog, preselected || row.lastElementChild);
    if (signal) {
      signal.addEventListener('abort', () => {
        if (!dialog.isConnected) return;
        closeDialog(dialog);
        resolve(undefined);
      }, { once: true });
    }
  });
}

// Message boxes come one after another, as the desktop program's did.
const messageQueue = [];
let messageOpen = false;

export function showMessage(title, text, level) {
  messageQueue.push({ title, text, kind: MESSAGE_KINDS[level] });
  if (!messageOpen) nextMessage();
}

async function nextMessage() {
  const message = messageQueue.shift();
  if (!message) { messageOpen = false; messagesClosed(); return; }
  messageOpen = true;
  await messageBox({ title: message.title, text: message.text, kind: message.kind,
    buttons: [{ label: 'OK', value: true, preselected: true }] });
  nextMessage();
}

// A focus asked for while message boxes are up waits for the last one to close.
let focusAfterMessages = null;

export function focusWhenFree(element) {
  if (messageOpen) focusAfterMessages = element;
  else element.focus();
}

function messagesClosed() {
  const element = focusAfterMessages;
  focusAfterMessages = null;
  if (element && element.isConnected) element.focus();
}
