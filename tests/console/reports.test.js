// Reports from the console: X and Z from the main window, the standard
// reports, and periodic reports printed on the device or read back as text
// into the reports window (with a stop half-way and a port that is gone).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { consoleState, screenshot, waitFor } = require('./harness');
const { closeMessage, deviceState, operatorTest, showFunctions } = require('./operator_helpers');

async function zNumbers(sim) {
  return (await deviceState(sim)).fiscal_memory.map((record) => record.number);
}

async function exchanges(sim) {
  return (await sim.control({ op: 'log' })).exchanges.filter((exchange) => exchange.outcome !== 'malformed');
}

// Documents printed since `before` documents were on the roll.
async function printedSince(sim, before) {
  return (await sim.documents()).slice(before);
}

async function runZ(page, sim, button) {
  const before = (await zNumbers(sim)).length;
  await page.locator(button).click();
  await waitFor('the Z report stored', async () => (await zNumbers(sim)).length === before + 1, { timeout: 60000 });
  await waitFor('both Raport Z buttons enabled again', async () =>
    (await page.locator('#op-report-z').isEnabled()) && (await page.locator('#quick-report-z').isEnabled()));
}

async function openReports(page) {
  await page.getByRole('tab', { name: 'Operatiuni Rapide' }).click();
  await page.getByRole('button', { name: 'Rapoarte', exact: true }).click();
  const dialog = page.locator('.reports-dialog');
  await dialog.waitFor();
  return dialog;
}

// The window is idle again: "Iesire" usable, no stop button, no animation.
async function reportsIdle(dialog) {
  await waitFor('the reports window idle', async () =>
    (await dialog.locator('.rp-exit').isEnabled()) && !(await dialog.locator('.rp-stop').isVisible()) &&
    !(await dialog.locator('.rp-busy').isVisible()), { timeout: 60000 });
}

function viewLines(dialog, page) {
  return dialog.locator(`.rp-view[data-view="${page}"]`)
    .evaluate((view) => (view.textContent === '' ? [] : view.textContent.split('\n')));
}

operatorTest('Raport X and Raport Z from the main window', {}, async ({ page, sim }) => {
  await showFunctions(page);
  let before = (await sim.documents()).length;
  await page.locator('#op-report-x').click();
  await waitFor('the X report printed', async () =>
    (await printedSince(sim, before)).some((document) => document.lines.includes('RAPORT X')), { timeout: 60000 });
  assert.deepEqual(await zNumbers(sim), [], 'an X report stores nothing');

  // While the device is busy with the Z, both Z buttons are disabled, as the
  // driver says (not only from the press).
  await sim.control({ op: 'fault', kind: 'syn_storm', ms: 3000 });
  const z = runZ(page, sim, '#quick-report-z');
  await waitFor('the driver running the Z', async () => (await consoleState(page)).z_running === true);
  await page.waitForTimeout(1000);
  assert.equal(await page.locator('#op-report-z').isEnabled(), false);
  assert.equal(await page.locator('#quick-report-z').isEnabled(), false);
  assert.equal(await page.locator('#op-report-x').isEnabled(), true);
  await z;
  await runZ(page, sim, '#op-report-z');
  assert.deepEqual(await zNumbers(sim), [1, 2]);
  const zCommands = (await exchanges(sim)).filter((exchange) => exchange.cmd === 69).map((exchange) => exchange.data);
  assert.deepEqual(zCommands, ['3', '1N', '1N']);

  // A refused X report is said in a message box, and nothing is printed.
  await sim.control({ op: 'fault', kind: 'paper_out' });
  before = (await sim.documents()).length;
  await page.locator('#quick-report-x').click();
  assert.match(await closeMessage(page), /Lispa hartie/);
  assert.deepEqual(await printedSince(sim, before), []);
  await screenshot(page, 'reports-main-window');
});

operatorTest('a report by Z number read as text, printed alike, and stopped half-way', {}, async ({ page, sim, context, tarvo }) => {
  await showFunctions(page);
  await runZ(page, sim, '#op-report-z');
  await runZ(page, sim, '#op-report-z');

  const dialog = await openReports(page);
  // The window opens on the date page with the whole previous month.
  const today = new Date();
  const first = new Date(today.getFullYear(), today.getMonth() - 1, 1);
  const last = new Date(today.getFullYear(), today.getMonth(), 0);
  const shown = (date) => [date.getDate(), date.getMonth() + 1].map((n) => String(n).padStart(2, '0')).join('.') +
    '.' + date.getFullYear();
  assert.equal(await dialog.getByLabel('Periodic dupa data').isChecked(), true);
  assert.equal(await dialog.getByRole('textbox', { name: 'De la', exact: true }).inputValue(), shown(first));
  assert.equal(await dialog.getByRole('textbox', { name: 'Pana la', exact: true }).inputValue(), shown(last));

  await dialog.getByLabel('Periodic dupa nr Z').check();
  const zPage = dialog.locator('.rp-page[data-page="dupanrz"]');
  await zPage.waitFor();
  await zPage.getByRole('button', { name: 'Creste Pana la' }).click();
  await zPage.getByLabel('Detaliat').check();
  await waitFor('the range and type with the driver', async () => {
    const view = (await consoleState(page)).reports;
    return view.z_first === 1 && view.z_last === 2 && view.type_z === 1 && view.page === 'dupanrz';
  });
  await sim.control({ op: 'clear_log' });
  await zPage.getByRole('button', { name: 'Afiseaza raportul' }).click();
  await reportsIdle(dialog);
  const lines = await viewLines(dialog, 'dupanrz');
  assert.equal(lines[0], 'RAPORT MF DUPA NR. Z 1,2');
  assert.equal(lines[1], 'RAPORT DETALIAT');
  assert.ok(lines.some((line) => /^TOTAL A\s+\d+\.\d\d$/.test(line)), lines.join('\n'));
  assert.equal(lines[lines.length - 1], '', 'the end of the report shows as an empty line');
  const sent = (await exchanges(sim)).filter((exchange) => exchange.cmd !== 90).map((exchange) => [exchange.cmd, exchange.data]);
  assert.deepEqual(sent, [[153, ''], [73, '1,2']]);
  await screenshot(page, 'reports-read-as-text');

  // The text goes out as a .txt file and to the clipboard as shown.
  const expected = lines.join('\n') + '\n';
  const [download] = await Promise.all([page.waitForEvent('download'), dialog.locator('.rp-save').click()]);
  assert.match(download.suggestedFilename(), /^raport_Z1-Z2\.txt$/);
  assert.equal(fs.readFileSync(await download.path(), 'utf8'), expected);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: tarvo.url.replace(/\/$/, '') });
  await dialog.locator('.rp-copy').click();
  await dialog.locator('.rp-note', { hasText: 'Raportul a fost copiat' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);

  // Printed, the same report carries the same lines.
  const before = (await sim.documents()).length;
  await zPage.getByRole('button', { name: 'Printeaza pe casa de marcat' }).click();
  await reportsIdle(dialog);
  const printed = await waitFor('the periodic report printed', async () =>
    (await printedSince(sim, before)).find((document) => document.lines.includes('RAPORT MF DUPA NR. Z 1,2')));
  const start = printed.lines.indexOf(lines[0]);
  const body = lines.slice(0, -1);
  assert.deepEqual(printed.lines.slice(start, start + body.length).map((line) => line.trimEnd()), body);
  assert.deepEqual(await viewLines(dialog, 'dupanrz'), [], 'a print clears the view');

  // A busy device holds the report; the stop ends it after the next line.
  await sim.control({ op: 'fault', kind: 'syn_storm', ms: 4000 });
  await zPage.getByRole('button', { name: 'Afiseaza raportul' }).click();
  const stop = dialog.getByRole('button', { name: 'Stop Afisare Raport' });
  await stop.waitFor();
  assert.equal(await dialog.locator('.rp-exit').isEnabled(), false, 'Iesire is disabled while busy');
  assert.equal(await zPage.getByRole('button', { name: 'Printeaza pe casa de marcat' }).isEnabled(), false);
  assert.equal(await dialog.locator('.rp-busy').isVisible(), true, 'the busy animation shows');
  await screenshot(page, 'reports-busy');
  await stop.click();
  assert.equal(await closeMessage(page), 'Afisare intrerupta');
  await reportsIdle(dialog);
  const kept = await viewLines(dialog, 'dupanrz');
  assert.deepEqual(kept, lines.slice(0, 2), 'the lines read before the stop stay');
  await screenshot(page, 'reports-stopped');

  await dialog.getByRole('button', { name: 'Iesire' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await consoleState(page)).reports, null);
  assert.equal(await page.locator('#cover').isVisible(), false);
});

// Caption, first line of what the device prints.
const STANDARD = [
  ['Raport X PLU', 'RAPORT X ARTICOLE'],
  ['Raport X Departamente', 'RAPORT X DEPARTAMENTE'],
  ['Raport X Operatori Vanzari', 'RAPORT OPERATORI'],
  ['Raport Z PLU', 'RAPORT Z ARTICOLE'],
  ['Raport Z Operatori Vanzari', 'RAPORT Z OPERATORI'],
];

operatorTest('standard reports, and a report by date on a port that is gone', {}, async ({ page, sim }) => {
  await showFunctions(page);
  const dialog = await openReports(page);
  await dialog.getByLabel('Rapoarte standard').check();
  for (const [caption, title] of STANDARD) {
    const before = (await sim.documents()).length;
    await dialog.getByRole('button', { name: caption, exact: true }).click();
    await reportsIdle(dialog);
    await waitFor(caption + ' printed', async () =>
      (await printedSince(sim, before)).some((document) => document.lines.includes(title)));
  }
  const resets = (await exchanges(sim)).filter((exchange) => exchange.cmd === 104).map((exchange) => exchange.data);
  assert.deepEqual(resets, [',', '0,0000'], 'the operator report, then the operators cleared');

  // Dates typed loosely are shown and sent as dd.MM.yyyy; the calendar sets them too.
  await dialog.getByLabel('Periodic dupa data').check();
  const from = dialog.getByRole('textbox', { name: 'De la', exact: true });
  await from.fill('1.1.2024');
  await from.press('Enter');
  assert.equal(await from.inputValue(), '01.01.2024');
  await dialog.locator('.rp-picker').nth(1).fill('2024-12-31', { force: true });
  const to = dialog.getByRole('textbox', { name: 'Pana la', exact: true });
  assert.equal(await to.inputValue(), '31.12.2024');
  // A date that does not exist is not taken.
  await from.fill('31.02.2024');
  await from.press('Enter');
  assert.equal(await from.inputValue(), '01.01.2024');
  await waitFor('the dates with the driver', async () => {
    const view = (await consoleState(page)).reports;
    return view.from === '01.01.2024' && view.to === '31.12.2024';
  });

  // The device's port is gone for a while: the display ends with the port's error.
  await sim.control({ op: 'fault', kind: 'disconnect', ms: 4000 });
  const dataPage = dialog.locator('.rp-page[data-page="data"]');
  await dataPage.getByRole('button', { name: 'Afiseaza raportul' }).click();
  const error = await closeMessage(page);
  assert.equal(error, sim.link + ' inaccesibil Eroare:2');
  await reportsIdle(dialog);
  assert.equal(await dialog.isVisible(), true, 'the window stays open under the message');
  await screenshot(page, 'reports-port-gone');

  await waitFor('the link back', () => fs.existsSync(sim.link), { timeout: 30000 });
  await dataPage.getByRole('button', { name: 'Afiseaza raportul' }).click();
  await reportsIdle(dialog);
  const lines = await viewLines(dialog, 'data');
  assert.deepEqual(lines.slice(0, 3), ['RAPORT MF DUPA DATA 010124,311224', 'RAPORT SUMAR', 'NU EXISTA RAPOARTE Z IN INTERVAL']);
});
