// The operator console: polls the driver's console state, draws the main
// window from it and sends the operator's actions back. Everything the page
// shows comes from /api/v1/console/state; the only state kept here is what a
// window keeps for itself (which tab is open, text being typed, the dialogs).
'use strict';

(() => {
  const POLL_MS = 400;
  const ENDED_POLL_MS = 2000;
  const FAILURES_BEFORE_ENDED = 3;
  const JOURNAL_LIMIT = 2000;
  const TOAST_MS = 8000;
  const TOAST_LIMIT = 3;
  const TEXT_SAVE_DELAY_MS = 600;
  const APP_TITLE = 'Tarvo - Driver Daisy';
  const QR_QUESTION =
    'Generarea codului QR in Tarvo este o functie suplimentara si nu inlocuieste codul QR prevazut de lege.\r\n\r\n' +
    'Codul QR prevazut de lege trebuie generat de casa de marcat, independent de aplicatia Tarvo.\r\n\r\n' +
    'Contactati furnizorul casei de marcat pentru a afla cand va fi disponibila actualizarea firmware-ului.\r\n\r\n' +
    'Ati inteles si doriti sa activati printarea QR Tarvo?';
  const CIF_VALID_COLOUR = 'rgb(210, 255, 166)';
  const CIF_INVALID_COLOUR = 'rgb(254, 186, 188)';

  const $ = (id) => document.getElementById(id);
  const tokenMeta = document.querySelector('meta[name="tarvo-console-token"]');
  const token = tokenMeta ? tokenMeta.content : '';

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
  let functionsShown = false;
  const inFlight = new Set();

  // ---- Talking to the driver ----

  // Actions go to the driver one at a time, in the order the operator made
  // them, so two quick changes of one setting cannot arrive swapped. A button
  // pressed again while its action is still on its way is not sent twice.
  const ONCE = new Set(['start_driver', 'stop_driver', 'exit', 'edit_connection', 'save_connection', 'auto_detect',
    'auto_detect_stop_retry', 'auto_detect_exit', 'clear_articles', 'open_drawer',
    'report_x', 'report_z', 'reports_open', 'reports_standard', 'reports_print', 'reports_display',
    'cash_open', 'cash_confirm', 'vat_button1']);
  let actionQueue = Promise.resolve();

  function act(action, fields) {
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
      // only a request the driver could not understand is shown from here.
      if (response.status === 400) {
        showMessage('', (body && body.error) || 'Cerere invalida: ' + action);
      } else if (response.status === 403) {
        showMessage('', 'Pagina nu mai este valabila pentru aceasta rulare Tarvo. Reincarcati pagina.');
      }
      return body || { ok: false };
    } catch (e) {
      return null;  // the poll notices when the driver is gone
    }
  }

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
      if (!response.ok) throw new Error('HTTP ' + response.status);
      const next = await response.json();
      failures = 0;
      // A driver that came back (or a new run on the same port) has a new
      // token and a new event sequence: start again from a fresh page.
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

  function receive(next, draw) {
    let journalChanged = false;
    for (const event of next.events || []) {
      if (event.seq <= lastSeq) continue;
      if (event.kind === 'journal') {
        addJournalLine(event);
        journalChanged = true;
      } else if (!firstAnswer) {
        if (event.kind === 'message') showMessage(event.title, event.text);
        else if (event.kind === 'notification') showToast(event);
      }
    }
    if (typeof next.last_seq === 'number') lastSeq = Math.max(lastSeq, next.last_seq);
    firstAnswer = false;
    if (journalChanged) scrollJournalToEnd();
    if (!draw) return;
    const previous = state;
    state = next;
    render(previous);
  }

  function showEnded() {
    if (ended) return;
    ended = true;
    $('ended').hidden = false;
  }

  // ---- Drawing the window ----

  function render(previous) {
    const s = state;
    const settings = s.settings || {};
    const started = !!s.driver_started;
    const editing = !!s.connection_editing;

    $('version-text').textContent = s.version || '';

    // An exit asked for elsewhere (another page, a signal) ends this page too.
    if (s.exit_pending) exitRequested = true;

    $('tray-start').disabled = started;
    $('tray-stop').disabled = !started || !!s.stopping;

    for (const page of document.querySelectorAll('.conn-page')) {
      page.hidden = Number(page.dataset.state) !== s.connection_panel;
    }
    const device = s.device || {};
    $('device-model').textContent = device.model || '-';
    $('device-serial').textContent = device.serial || '-';
    $('device-cif').textContent = device.cif || '-';
    const header = Array.isArray(device.header) ? device.header : [];
    $('device-header').textContent = header.length ? header.join('\n') : '-';
    renderStatusLines(s.status_lines || [], s.status_checked);

    // Connection settings and the driver page take turns.
    $('connection-group').hidden = !editing;
    $('driver-page').hidden = editing;
    fillSelect($('port-list'), s.ports || [], s.selected_port || '', true);
    $('save-connection').hidden = !(editing && s.selected_port);

    $('start-driver').hidden = started;
    $('start-driver').disabled = started;
    $('stop-driver').hidden = !started;
    $('stop-driver').disabled = !!s.stopping;
    const port = s.selected_port || s.configured_port || '';
    $('edit-connection').textContent = 'Editare Conexiune \n' + port;
    $('edit-connection').disabled = started;
    const folder = $('scan-folder');
    folder.disabled = started;
    if (!isBeingEdited(folder)) folder.value = s.scan_folder || '';

    $('functions').hidden = !functionsShown;
    $('quick-panel').hidden = !functionsShown;
    $('toggle-functions').setAttribute('aria-pressed', String(functionsShown));

    for (const box of document.querySelectorAll('input[data-setting]')) {
      box.checked = !!settings[box.dataset.setting];
    }
    $('autostart').checked = !!settings.AutoStart;
    for (const edit of document.querySelectorAll('input[data-text-setting]')) {
      if (!isBeingEdited(edit)) edit.value = settings[edit.dataset.textSetting] || '';
    }
    const masks = $('masks');
    if (!isBeingEdited(masks)) {
      masks.value = settings.ExtensiiBon || '';
      $('masks-apply').hidden = true;
    }
    $('marker-panel').hidden = !settings.AutomaticOldCUIWithInvoice;

    const drawer = !!settings.DrawerType;
    $('drawer-panel').hidden = !drawer;
    $('open-drawer').hidden = !drawer;
    fillSelect($('drawer-port'), s.ports || [], settings.DrawerPort || '', false);

    renderCif(s, previous);
    renderQrSlider(!!settings.PrintQr);
    $('clear-articles').disabled = !!s.maintenance_busy;

    renderAutoDetect(s.auto_detect);
    renderOperations(s);
  }

  // An edit keeps what the operator is typing; the driver's value shows again
  // once the text has been sent.
  function isBeingEdited(input) {
    return input.dataset.dirty === '1' || document.activeElement === input;
  }

  // One line per shown status item, red when it is not in its normal state.
  // When the driver sends the items' values too, they show as check marks.
  function renderStatusLines(lines, checked) {
    const list = $('status-list');
    const marks = Array.isArray(checked) && checked.length === lines.length ? checked : null;
    const key = JSON.stringify([lines, marks]);
    if (list.dataset.key === key) return;
    list.dataset.key = key;
    list.replaceChildren(...lines.map((line, index) => {
      const item = document.createElement('li');
      if (marks) {
        const mark = document.createElement('input');
        mark.type = 'checkbox';
        mark.disabled = true;
        mark.checked = !!marks[index];
        item.appendChild(mark);
      }
      item.appendChild(document.createTextNode(line));
      if (line.includes('*')) item.className = 'alert';
      return item;
    }));
  }

  // Options are the ports present; a stored value that is not among them is
  // still shown, so the list never pretends another port is chosen.
  function fillSelect(select, ports, value, blankWhenNone) {
    const names = ports.slice();
    if (value && !names.includes(value)) names.unshift(value);
    if (!value && blankWhenNone) names.unshift('');
    const key = JSON.stringify(names);
    if (select.dataset.key !== key) {
      select.dataset.key = key;
      select.replaceChildren(...names.map((name) => {
        const option = document.createElement('option');
        option.value = name;
        option.textContent = name;
        return option;
      }));
    }
    if (select.value !== value) select.value = value;
  }

  // ---- Manual client code ----

  function isValidCif(text) {
    const digits = String(text).replace(/[^0-9]/g, '');
    if (digits.length < 5 || digits.length > 10) return false;
    const keys = [2, 3, 5, 7, 1, 2, 3, 5, 7];
    let sum = 0;
    for (let i = digits.length - 2, k = 0; i >= 0; i--, k++) sum += Number(digits[i]) * keys[k];
    let control = (sum * 10) % 11;
    if (control === 10) control = 0;
    return control === Number(digits[digits.length - 1]);
  }

  function colourCifEdit() {
    const edit = $('cif-edit');
    const button = $('cif-button');
    const valid = isValidCif(edit.value);
    if (edit.value === '') edit.style.backgroundColor = '';
    else edit.style.backgroundColor = valid ? CIF_VALID_COLOUR : CIF_INVALID_COLOUR;
    if (!edit.disabled) {
      button.textContent = 'Aplica';
      button.hidden = !valid;
    }
  }

  function renderCif(s, previous) {
    const settings = s.settings || {};
    $('cif-panel').hidden = !settings.PermiteCifManual;
    const edit = $('cif-edit');
    const button = $('cif-button');
    const pending = s.pending_cif || '';
    if (pending) {
      edit.value = pending;
      edit.disabled = true;
      button.textContent = 'Elimina';
      button.hidden = false;
    } else {
      // The code was used by a receipt, removed, or never set.
      if (previous && previous.pending_cif) edit.value = '';
      edit.disabled = false;
    }
    colourCifEdit();
  }

  function pressCifButton() {
    const edit = $('cif-edit');
    if (state) state.pending_cif = edit.disabled ? '' : edit.value;
    if (edit.disabled) {
      edit.value = '';
      edit.disabled = false;
      colourCifEdit();
      act('set_pending_cif', { cif: '' });
    } else {
      if (!isValidCif(edit.value)) return;
      const cif = edit.value;
      edit.disabled = true;
      $('cif-button').textContent = 'Elimina';
      $('cif-button').hidden = false;
      act('set_pending_cif', { cif });
    }
  }

  // ---- QR printing slider ----

  function renderQrSlider(on) {
    const slider = $('qr-slider');
    const hint = on ? 'Printare QR activata' : 'Printare QR dezactivata';
    slider.setAttribute('aria-checked', String(on));
    slider.title = hint;
    $('qr-hint').textContent = hint;
  }

  async function pressQrSlider() {
    if (!state) return;
    const on = $('qr-slider').getAttribute('aria-checked') === 'true';
    if (!on) {
      const answer = await messageBox({
        title: 'Tarvo - Activare printare QR', text: QR_QUESTION, warning: true,
        buttons: [{ label: 'Da', value: true }, { label: 'Nu', value: false, preselected: true }],
      });
      if (answer !== true) return;
    }
    setLocalSetting('PrintQr', !on);
    act('set_print_qr', { on: !on });
  }

  // ---- Journal ----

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

  function scrollJournalToEnd() {
    const journal = $('journal');
    journal.scrollTop = journal.scrollHeight;
  }

  // ---- Dialogs ----

  function updateCover() {
    $('cover').hidden = $('dialogs').childElementCount === 0;
  }

  function openDialog(dialog, focusTarget) {
    $('dialogs').appendChild(dialog);
    updateCover();
    if (focusTarget) focusTarget.focus();
  }

  function closeDialog(dialog) {
    dialog.remove();
    updateCover();
  }

  // A modal box with buttons; resolves with the pressed button's value.
  function messageBox({ title, text, buttons, warning }) {
    return new Promise((resolve) => {
      const dialog = document.createElement('div');
      dialog.className = 'dialog message-box' + (warning ? ' warning' : '');
      dialog.setAttribute('role', 'alertdialog');
      dialog.setAttribute('aria-modal', 'true');
      const heading = document.createElement('h3');
      heading.textContent = title || APP_TITLE;
      const body = document.createElement('p');
      body.className = 'text';
      body.textContent = String(text).replace(/\r\n|\r/g, '\n');
      const row = document.createElement('div');
      row.className = 'dialog-buttons';
      let preselected = null;
      for (const spec of buttons) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = spec.label;
        button.addEventListener('click', () => { closeDialog(dialog); resolve(spec.value); });
        if (spec.preselected) preselected = button;
        row.appendChild(button);
      }
      dialog.append(heading, body, row);
      openDialog(dialog, preselected || row.lastElementChild);
    });
  }

  // Message boxes come one after another, as the desktop program's did.
  const messageQueue = [];
  let messageOpen = false;
  function showMessage(title, text) {
    messageQueue.push({ title, text });
    if (!messageOpen) nextMessage();
  }
  async function nextMessage() {
    const message = messageQueue.shift();
    if (!message) { messageOpen = false; messagesClosed(); return; }
    messageOpen = true;
    await messageBox({ title: message.title, text: message.text, buttons: [{ label: 'OK', value: true, preselected: true }] });
    nextMessage();
  }

  function showHelp() {
    const dialog = $('help-template').content.firstElementChild.cloneNode(true);
    const close = dialog.querySelector('.close');
    close.addEventListener('click', () => closeDialog(dialog));
    openDialog(dialog, close);
  }

  // The auto-detect window lives in the driver; the page only mirrors it.
  let autoDetectDialog = null;
  function renderAutoDetect(view) {
    if (!view) {
      if (autoDetectDialog) { closeDialog(autoDetectDialog); autoDetectDialog = null; }
      return;
    }
    if (!autoDetectDialog) {
      autoDetectDialog = $('auto-detect-template').content.firstElementChild.cloneNode(true);
      autoDetectDialog.querySelector('.ad-stop-retry').addEventListener('click', () => act('auto_detect_stop_retry'));
      autoDetectDialog.querySelector('.ad-exit').addEventListener('click', () => act('auto_detect_exit'));
      openDialog(autoDetectDialog, null);
    }
    const d = autoDetectDialog;
    const progress = view.progress || {};
    const bar = d.querySelector('.ad-progress');
    bar.hidden = !progress.visible;
    bar.max = Math.max(1, Number(progress.max) || 0);
    bar.value = Math.min(bar.max, Number(progress.position) || 0);
    const button = d.querySelector('.ad-stop-retry');
    const control = view.button || {};
    button.textContent = control.caption || '';
    button.disabled = !control.enabled;
    d.querySelector('.ad-exit').disabled = !view.exit_enabled;
    const body = d.querySelector('tbody');
    const rows = view.rows || [];
    const key = JSON.stringify(rows);
    if (body.dataset.key !== key) {
      body.dataset.key = key;
      body.replaceChildren(...rows.map((row) => {
        const tr = document.createElement('tr');
        if (row.found) tr.className = 'found';
        const portCell = document.createElement('td');
        portCell.textContent = row.port;
        const statusCell = document.createElement('td');
        statusCell.textContent = row.status;
        tr.append(portCell, statusCell);
        return tr;
      }));
    }
  }

  // ---- Notifications ----

  // Like the tray's balloon, a notification repeated while it is still shown
  // (a condition reported every cycle) refreshes the one on screen.
  function showToast(event) {
    const box = $('toasts');
    const key = event.level + '\n' + event.title + '\n' + event.text;
    for (const shown of box.children) {
      if (shown.dataset.key === key) {
        clearTimeout(Number(shown.dataset.timer));
        shown.dataset.timer = String(setTimeout(() => shown.remove(), TOAST_MS));
        box.appendChild(shown);
        return;
      }
    }
    const toast = document.createElement('div');
    toast.dataset.key = key;
    toast.className = 'toast' + (Number(event.level) === 3 ? ' error' : '');
    toast.setAttribute('role', 'status');
    const title = document.createElement('div');
    title.className = 'toast-title';
    title.textContent = event.title;
    const text = document.createElement('div');
    text.className = 'toast-text';
    text.textContent = event.text;
    toast.append(title, text);
    toast.addEventListener('click', () => toast.remove());
    box.appendChild(toast);
    while (box.childElementCount > TOAST_LIMIT) box.firstElementChild.remove();
    toast.dataset.timer = String(setTimeout(() => toast.remove(), TOAST_MS));
  }

  // ---- Operator functions: X and Z reports, reports window, cash, VAT rates ----

  const INPUT_SEND_DELAY_MS = 150;
  const Z_MIN = 1;
  const Z_MAX = 2500;
  const NOTE_MS = 4000;

  // Windows the driver keeps open (reports, cash) go under any message box
  // already shown, so a message that arrived with the window is not hidden.
  function openWindow(dialog, focusTarget) {
    const firstMessage = $('dialogs').querySelector('.message-box');
    $('dialogs').insertBefore(dialog, firstMessage);
    updateCover();
    if (focusTarget && !firstMessage) focusTarget.focus();
  }

  // A focus asked for while message boxes are up waits for the last one to close.
  let focusAfterMessages = null;
  function focusWhenFree(element) {
    if (messageOpen) focusAfterMessages = element;
    else element.focus();
  }
  function messagesClosed() {
    const element = focusAfterMessages;
    focusAfterMessages = null;
    if (element && element.isConnected) element.focus();
  }

  // Typed text goes to the driver shortly after the last key, or at once when
  // something needs it (a button that uses the value).
  const pendingSends = new Map();
  function sendSoon(key, send, delay = INPUT_SEND_DELAY_MS) {
    clearTimeout((pendingSends.get(key) || {}).timer);
    pendingSends.set(key, { send, timer: setTimeout(() => flushSend(key), delay) });
  }
  function flushSend(key) {
    const pending = pendingSends.get(key);
    if (!pending) return;
    clearTimeout(pending.timer);
    pendingSends.delete(key);
    pending.send();
  }
  function flushSends(prefix) {
    for (const key of [...pendingSends.keys()]) if (key.startsWith(prefix)) flushSend(key);
  }

  // Sends a typed value; the driver's value shows again once it has it.
  function sendEdit(input, action, fields) {
    const value = input.value;
    input.dataset.dirty = '1';
    return act(action, fields).then(() => {
      if (input.value === value) delete input.dataset.dirty;
    });
  }

  function renderOperations(s) {
    for (const button of document.querySelectorAll('.report-z')) button.disabled = !!s.z_running;
    renderVat(s.vat);
    renderReports(s.reports);
    renderCash(s.cash);
  }

  function pressReportZ() {
    if (state) { state.z_running = true; render(state); }
    act('report_z');
  }

  // ---- VAT rates tab ----

  let vatFocusCheck = false;  // the answer to "Aplica" may name a box to fix

  function renderVat(vat) {
    if (!vat) return;
    const editing = vat.state === 'editing';
    const boxes = Array.isArray(vat.boxes) ? vat.boxes : [];
    for (const box of document.querySelectorAll('input[data-vat]')) {
      box.readOnly = !editing;
      box.classList.toggle('editing', editing);
      if (!(editing && isBeingEdited(box))) {
        const value = boxes[Number(box.dataset.vat)];
        box.value = value === undefined ? '-' : value;
        delete box.dataset.dirty;
      }
    }
    const button = $('vat-button1');
    button.textContent = vat.button1_caption || 'Modifica';
    button.disabled = !vat.button1_enabled;
    $('vat-info').textContent = vat.info || '';
    $('vat-busy').hidden = !vat.busy;
    if (vatFocusCheck) {
      vatFocusCheck = false;
      const box = $('vat-' + vat.focus);
      if (editing && box) focusWhenFree(box);
    }
  }

  function sendVatBox(box) {
    return sendEdit(box, 'vat_set', { index: Number(box.dataset.vat), text: box.value });
  }

  function pressVatButton1() {
    flushSends('vat:');
    act('vat_button1').then(() => { vatFocusCheck = true; });
  }

  function wireVat() {
    for (const box of document.querySelectorAll('input[data-vat]')) {
      box.addEventListener('input', () => {
        if (box.readOnly) return;
        box.dataset.dirty = '1';
        sendSoon('vat:' + box.dataset.vat, () => sendVatBox(box));
      });
      box.addEventListener('change', () => flushSend('vat:' + box.dataset.vat));
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !box.readOnly) pressVatButton1();
      });
    }
    $('vat-refresh').addEventListener('click', () => act('vat_refresh'));
    $('vat-button1').addEventListener('click', pressVatButton1);
    document.querySelector('#function-tabs [data-tab="vat"]').addEventListener('click', () => act('vat_activate'));
  }

  // ---- Reports window ----

  let reportsDialog = null;
  const reportFileNames = {};  // per page: the name of the report last asked for

  function currentReport() {
    const view = state && state.reports;
    if (!view || (view.page !== 'data' && view.page !== 'dupanrz')) return null;
    const lines = (view.page === 'data' ? view.lines_data : view.lines_z) || [];
    const name = reportFileNames[view.page] || reportFileName(view);
    return { lines, name, text: lines.join('\n') + (lines.length ? '\n' : '') };
  }

  function reportFileName(view) {
    const range = view.page === 'data' ? view.from + '-' + view.to : 'Z' + view.z_first + '-Z' + view.z_last;
    return 'raport_' + range + '.txt';
  }

  // The view grows while the report is read: only the new lines are added,
  // and it keeps following the end unless the operator scrolled back.
  function renderReportLines(view, lines) {
    const shown = Number(view.dataset.count || 0);
    const following = view.scrollHeight - view.clientHeight - view.scrollTop <= 4;
    const grows = shown > 0 && shown <= lines.length && view.dataset.last === lines[shown - 1];
    if (grows) {
      if (lines.length === shown) return;
      view.append('\n' + lines.slice(shown).join('\n'));
    } else {
      view.textContent = lines.join('\n');
    }
    view.dataset.count = String(lines.length);
    view.dataset.last = lines.length ? lines[lines.length - 1] : '';
    if (following) view.scrollTop = view.scrollHeight;
  }

  function renderReports(view) {
    if (!view) {
      if (reportsDialog) { closeDialog(reportsDialog); reportsDialog = null; }
      return;
    }
    if (!reportsDialog) {
      reportsDialog = buildReportsDialog();
      openWindow(reportsDialog, null);
    }
    const d = reportsDialog;
    const busy = !!view.busy;
    for (const radio of d.querySelectorAll('input[name="rp-page"]')) radio.checked = radio.value === view.page;
    for (const page of d.querySelectorAll('.rp-page')) {
      page.hidden = page.dataset.page !== view.page;
      page.classList.toggle('busy', busy);
    }
    for (const input of d.querySelectorAll('.rp-date, .rp-z')) {
      input.disabled = busy;
      if (!isBeingEdited(input)) input.value = String(view[input.dataset.field]);
    }
    for (const radio of d.querySelectorAll('input[name="rp-type-data"]')) {
      radio.checked = Number(radio.value) === Number(view.type_data);
    }
    for (const radio of d.querySelectorAll('input[name="rp-type-z"]')) {
      radio.checked = Number(radio.value) === Number(view.type_z);
    }
    for (const control of d.querySelectorAll('.rp-page button, .rp-page input[type=radio], .rp-exit')) {
      control.disabled = busy;
    }
    d.querySelector('.rp-busy').hidden = !busy;
    d.querySelector('.rp-stop').hidden = !view.stop_visible;
    renderReportLines(d.querySelector('[data-view="data"]'), view.lines_data || []);
    renderReportLines(d.querySelector('[data-view="dupanrz"]'), view.lines_z || []);
    const report = currentReport();
    const hasText = !!report && report.lines.length > 0;
    d.querySelector('.rp-save').disabled = !hasText;
    d.querySelector('.rp-copy').disabled = !hasText;
  }

  // Draws a change of the window at once; the poll after the action confirms it.
  function setLocalReports(fields) {
    if (!state || !state.reports) return;
    state.reports = Object.assign({}, state.reports, fields);
    render(state);
  }

  function parseShownDate(text) {
    const match = /^\s*(\d{1,2})[./-](\d{1,2})[./-](\d{4})\s*$/.exec(text);
    if (!match) return null;
    const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
    const date = new Date(Date.UTC(year, month - 1, day));
    if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
    const pad = (n) => String(n).padStart(2, '0');
    return { shown: pad(day) + '.' + pad(month) + '.' + year, iso: year + '-' + pad(month) + '-' + pad(day) };
  }

  function sendDate(input, text) {
    const date = parseShownDate(text);
    if (!date) {
      // Like a date picker, the field cannot hold a date that does not exist.
      delete input.dataset.dirty;
      if (state && state.reports) input.value = state.reports[input.dataset.field];
      input.classList.add('refused');
      setTimeout(() => input.classList.remove('refused'), 600);
      return;
    }
    input.value = date.shown;
    // Enter and the change that follows it on leaving the field name the same date.
    if (state && state.reports && state.reports[input.dataset.field] === date.shown) {
      delete input.dataset.dirty;
      return;
    }
    setLocalReports({ [input.dataset.field]: date.shown });
    sendEdit(input, 'reports_set', { [input.dataset.field]: date.shown });
  }

  function sendZ(input, value) {
    const number = Math.trunc(Number(value));
    if (String(value).trim() === '' || !Number.isFinite(number)) {
      delete input.dataset.dirty;
      if (state && state.reports) input.value = String(state.reports[input.dataset.field]);
      return;
    }
    const clamped = Math.min(Z_MAX, Math.max(Z_MIN, number));
    input.value = String(clamped);
    setLocalReports({ [input.dataset.field]: clamped });
    sendEdit(input, 'reports_set', { [input.dataset.field]: clamped });
  }

  function startReport(action) {
    const view = state && state.reports;
    if (!view || view.busy) return;
    reportFileNames[view.page] = reportFileName(view);
    const views = view.page === 'data' ? { lines_data: [] } : { lines_z: [] };
    setLocalReports(Object.assign({ busy: true, stop_visible: true }, views));
    act(action);
  }

  function showReportNote(text) {
    if (!reportsDialog) return;
    const note = reportsDialog.querySelector('.rp-note');
    note.textContent = text;
    clearTimeout(Number(note.dataset.timer));
    note.dataset.timer = String(setTimeout(() => { note.textContent = ''; }, NOTE_MS));
  }

  function saveReport() {
    const report = currentReport();
    if (!report || !report.lines.length) return;
    const url = URL.createObjectURL(new Blob([report.text], { type: 'text/plain;charset=utf-8' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = report.name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function copyReport() {
    const report = currentReport();
    if (!report || !report.lines.length) return;
    let copied = false;
    try {
      await navigator.clipboard.writeText(report.text);
      copied = true;
    } catch (e) {
      // Without the clipboard API (or its permission) a selection is copied.
      const area = document.createElement('textarea');
      area.value = report.text;
      area.className = 'offscreen';
      reportsDialog.appendChild(area);
      area.select();
      try { copied = document.execCommand('copy'); } catch (e2) { copied = false; }
      area.remove();
    }
    showReportNote(copied ? 'Raportul a fost copiat' : 'Raportul nu a putut fi copiat');
  }

  function buildReportsDialog() {
    const d = $('reports-template').content.firstElementChild.cloneNode(true);
    for (const radio of d.querySelectorAll('input[name="rp-page"]')) {
      radio.addEventListener('change', () => {
        setLocalReports({ page: radio.value });
        act('reports_page', { page: radio.value });
      });
    }
    for (const [name, field] of [['rp-type-data', 'type_data'], ['rp-type-z', 'type_z']]) {
      for (const radio of d.querySelectorAll(`input[name="${name}"]`)) {
        radio.addEventListener('change', () => {
          const type = Number(radio.value);
          setLocalReports({ [field]: type });
          act('reports_set', { [field]: type });
        });
      }
    }
    for (const input of d.querySelectorAll('.rp-date')) {
      const picker = input.parentElement.querySelector('.rp-picker');
      input.addEventListener('input', () => { input.dataset.dirty = '1'; });
      input.addEventListener('change', () => sendDate(input, input.value));
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') sendDate(input, input.value); });
      input.parentElement.querySelector('.calendar').addEventListener('click', () => {
        const date = parseShownDate(input.value);
        picker.value = date ? date.iso : '';
        try {
          picker.showPicker();
        } catch (e) {
          input.focus();
        }
      });
      picker.addEventListener('change', () => {
        const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(picker.value);
        if (match) sendDate(input, match[3] + '.' + match[2] + '.' + match[1]);
      });
    }
    for (const input of d.querySelectorAll('.rp-z')) {
      input.addEventListener('input', () => { input.dataset.dirty = '1'; });
      input.addEventListener('change', () => sendZ(input, input.value));
      const spin = input.parentElement;
      spin.querySelector('.spin-down').addEventListener('click', () => sendZ(input, Number(input.value) - 1));
      spin.querySelector('.spin-up').addEventListener('click', () => sendZ(input, Number(input.value) + 1));
    }
    for (const button of d.querySelectorAll('[data-standard]')) {
      button.addEventListener('click', () => {
        setLocalReports({ busy: true });
        act('reports_standard', { button: button.dataset.standard });
      });
    }
    for (const button of d.querySelectorAll('.rp-print')) button.addEventListener('click', () => startReport('reports_print'));
    for (const button of d.querySelectorAll('.rp-display')) button.addEventListener('click', () => startReport('reports_display'));
    d.querySelector('.rp-stop').addEventListener('click', () => act('reports_stop'));
    d.querySelector('.rp-save').addEventListener('click', saveReport);
    d.querySelector('.rp-copy').addEventListener('click', copyReport);
    d.querySelector('.rp-exit').addEventListener('click', () => act('reports_close'));
    return d;
  }

  // ---- Cash in and out ----

  let cashDialog = null;

  // Digits and one point, at most two decimals: what the amount box accepts.
  function cleanAmount(text) {
    let clean = String(text).replace(/,/g, '.').replace(/[^0-9.]/g, '');
    const point = clean.indexOf('.');
    if (point >= 0) clean = clean.slice(0, point + 1) + clean.slice(point + 1).replace(/\./g, '').slice(0, 2);
    const whole = point >= 0 ? clean.slice(0, point) : clean;
    if (whole.length > 9) clean = whole.slice(0, 9) + clean.slice(whole.length);
    return clean;
  }

  function renderCash(view) {
    if (!view) {
      if (cashDialog) { closeDialog(cashDialog); cashDialog = null; }
      return;
    }
    if (cashDialog && Number(cashDialog.dataset.mode) !== Number(view.mode)) {
      closeDialog(cashDialog);
      cashDialog = null;
    }
    if (!cashDialog) {
      cashDialog = buildCashDialog(view.mode);
      openWindow(cashDialog, cashDialog.querySelector('.cash-input'));
    }
    const d = cashDialog;
    d.querySelector('.cash-title').textContent = view.title || '';
    d.querySelector('.cash-status').textContent = view.status || '';
    const input = d.querySelector('.cash-input');
    if (!isBeingEdited(input)) input.value = view.input || '';
    const confirm = d.querySelector('.cash-confirm');
    confirm.textContent = view.confirm_caption || '';
    confirm.disabled = !view.confirm_enabled;
    confirm.style.background = view.colour || '';
    d.querySelector('.cash-busy').hidden = !view.busy;
  }

  function cashInputChanged(input) {
    const clean = cleanAmount(input.value);
    if (clean !== input.value) input.value = clean;
    input.dataset.dirty = '1';
    sendSoon('cash:input', () => sendEdit(input, 'cash_input', { text: input.value }));
  }

  function pressCashKey(input, key) {
    if (key === 'back') input.value = input.value.slice(0, -1);
    else input.value = cleanAmount(input.value + key);
    cashInputChanged(input);
  }

  function pressCashConfirm() {
    if (!cashDialog) return;
    flushSends('cash:');
    const confirm = cashDialog.querySelector('.cash-confirm');
    // The driver decides with the amount just sent; a click on a caption
    // that was already out of date is not sent.
    if (confirm.disabled && !pendingCashCheck()) return;
    confirm.disabled = true;
    act('cash_confirm');
  }

  // True while an amount is on its way and the driver's caption may still
  // change; the confirm then goes after it and the driver checks it.
  function pendingCashCheck() {
    const input = cashDialog && cashDialog.querySelector('.cash-input');
    return !!input && input.dataset.dirty === '1';
  }

  function buildCashDialog(mode) {
    const d = $('cash-template').content.firstElementChild.cloneNode(true);
    d.dataset.mode = String(mode);
    const input = d.querySelector('.cash-input');
    input.addEventListener('input', () => cashInputChanged(input));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); pressCashConfirm(); }
    });
    d.querySelector('.cash-clear').addEventListener('click', () => {
      input.value = '';
      cashInputChanged(input);
      input.focus();
    });
    for (const key of d.querySelectorAll('[data-key]')) {
      // The keys do not take the focus away from the amount.
      key.addEventListener('pointerdown', (e) => e.preventDefault());
      key.addEventListener('click', () => pressCashKey(input, key.dataset.key));
    }
    d.querySelector('.cash-confirm').addEventListener('click', pressCashConfirm);
    d.querySelector('.cash-exit').addEventListener('click', () => {
      flushSends('cash:');
      act('cash_close');
    });
    return d;
  }

  function openCash(mode) {
    act('cash_open', { mode });
  }

  function wireOperations() {
    for (const button of document.querySelectorAll('.report-x')) button.addEventListener('click', () => act('report_x'));
    for (const button of document.querySelectorAll('.report-z')) button.addEventListener('click', pressReportZ);
    for (const button of document.querySelectorAll('[data-cash-mode]')) {
      button.addEventListener('click', () => openCash(Number(button.dataset.cashMode)));
    }
    $('op-reports').addEventListener('click', () => act('reports_open'));
    wireVat();
  }

  // ---- Controls ----

  // Draws a change at once; the poll after the action confirms it.
  function setLocalSetting(key, value) {
    if (!state) return;
    state.settings = Object.assign({}, state.settings, { [key]: value });
    render(state);
  }

  function startDriver() {
    const folder = $('scan-folder');
    const text = folder.value;
    act('start_driver', { scan_folder: text }).then(() => { delete folder.dataset.dirty; });
  }

  async function exitTarvo() {
    if (exitRequested) return;
    if (state && state.driver_started) {
      const answer = await messageBox({
        title: 'Sunteti sigur ca doriti sa inchideti Tarvo?',
        text: 'Iesire din aplicatia Tarvo va duce la oprirea printarii de bonuri fiscale',
        warning: true,
        buttons: [{ label: 'Da', value: true }, { label: 'Nu', value: false }],
      });
      if (answer !== true) return;
    }
    exitRequested = true;
    const answer = await act('exit');
    if (answer && answer.ok === false) exitRequested = false;
  }

  const textSaveTimers = new Map();
  function saveTextSetting(edit) {
    clearTimeout(textSaveTimers.get(edit));
    textSaveTimers.delete(edit);
    if (edit.dataset.dirty !== '1') return;
    const key = edit.dataset.textSetting;
    const value = edit.value;
    setLocalSetting(key, value);
    act('set_setting', { key, value }).then(() => {
      if (edit.value === value) delete edit.dataset.dirty;
    });
  }

  function wire() {
    $('tray-start').addEventListener('click', startDriver);
    $('start-driver').addEventListener('click', startDriver);
    $('tray-stop').addEventListener('click', () => act('stop_driver'));
    $('stop-driver').addEventListener('click', () => act('stop_driver'));
    $('tray-exit').addEventListener('click', exitTarvo);
    $('edit-connection').addEventListener('click', () => act('edit_connection'));
    $('save-connection').addEventListener('click', () => act('save_connection'));
    for (const button of document.querySelectorAll('.auto-detect')) {
      button.addEventListener('click', () => act('auto_detect'));
    }
    for (const button of document.querySelectorAll('.help-button')) button.addEventListener('click', showHelp);

    // Opening a port list shows the ports present now, as the window's lists did.
    for (const list of [$('port-list'), $('drawer-port')]) {
      list.addEventListener('pointerdown', () => act('refresh_ports'));
      list.addEventListener('keydown', (e) => { if (e.key === 'F4' || (e.altKey && e.key === 'ArrowDown')) act('refresh_ports'); });
    }
    $('port-list').addEventListener('change', (e) => {
      const port = e.target.value;
      if (state) { state.selected_port = port; render(state); }
      act('select_port', { port });
    });
    $('scan-folder').addEventListener('input', (e) => { e.target.dataset.dirty = '1'; });

    $('toggle-functions').addEventListener('click', () => {
      functionsShown = !functionsShown;
      if (state) render(state);
    });
    for (const tab of document.querySelectorAll('#function-tabs [role=tab]')) {
      tab.addEventListener('click', () => {
        for (const other of document.querySelectorAll('#function-tabs [role=tab]')) {
          const selected = other === tab;
          other.setAttribute('aria-selected', String(selected));
          $('tab-' + other.dataset.tab).hidden = !selected;
        }
        if (tab.dataset.tab === 'driver-settings') act('refresh_ports');
      });
    }

    for (const box of document.querySelectorAll('input[data-setting]')) {
      box.addEventListener('change', () => {
        const key = box.dataset.setting;
        setLocalSetting(key, box.checked);
        act('set_setting', { key, value: box.checked });
      });
    }
    $('autostart').addEventListener('change', (e) => {
      setLocalSetting('AutoStart', e.target.checked);
      act('set_autostart', { on: e.target.checked });
    });
    for (const edit of document.querySelectorAll('input[data-text-setting]')) {
      edit.addEventListener('input', () => {
        if (edit.dataset.upper) {
          const { selectionStart, selectionEnd } = edit;
          edit.value = edit.value.toUpperCase();
          edit.setSelectionRange(selectionStart, selectionEnd);
        }
        edit.dataset.dirty = '1';
        clearTimeout(textSaveTimers.get(edit));
        textSaveTimers.set(edit, setTimeout(() => saveTextSetting(edit), TEXT_SAVE_DELAY_MS));
      });
      edit.addEventListener('change', () => saveTextSetting(edit));
    }
    $('masks').addEventListener('input', (e) => {
      e.target.dataset.dirty = '1';
      $('masks-apply').hidden = false;
    });
    $('masks-apply').addEventListener('click', () => {
      const masks = $('masks');
      const value = masks.value;
      $('masks-apply').hidden = true;
      setLocalSetting('ExtensiiBon', value);
      act('set_setting', { key: 'ExtensiiBon', value }).then(() => {
        if (masks.value === value) delete masks.dataset.dirty;
      });
    });
    $('drawer-port').addEventListener('change', (e) => {
      setLocalSetting('DrawerPort', e.target.value);
      act('set_setting', { key: 'DrawerPort', value: e.target.value });
    });
    $('open-drawer').addEventListener('click', () => act('open_drawer'));
    $('test-drawer').addEventListener('click', () => act('open_drawer'));
    $('clear-articles').addEventListener('click', () => {
      $('clear-articles').disabled = true;
      act('clear_articles');
    });

    $('cif-edit').addEventListener('input', colourCifEdit);
    $('cif-button').addEventListener('click', pressCifButton);
    $('qr-slider').addEventListener('click', pressQrSlider);
    wireOperations();
  }

  wire();
  poll();
})();
