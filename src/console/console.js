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
    'auto_detect_stop_retry', 'auto_detect_exit', 'clear_articles', 'open_drawer']);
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
    if (!message) { messageOpen = false; return; }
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
  }

  wire();
  poll();
})();
