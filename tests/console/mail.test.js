// The "Rapoarte Email" tab: recipients added, changed, refused and deleted
// through the address dialog, the list as the next start reads it, and the
// mail server window's test mail against a real SMTP server on loopback.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { Tarvo, consoleState, freePort, screenshot, waitFor } = require('./harness');
const { closeMessage, operatorTest, showFunctions } = require('./operator_helpers');

const SMTP_SERVER = path.resolve(__dirname, '..', 'e2e', 'smtp_server.py');
const SECRET_MASK = '********';

async function showMailTab(page) {
  await showFunctions(page);
  await page.getByRole('tab', { name: 'Rapoarte Email' }).click();
  await page.waitForSelector('#mail-list:visible');
}

async function items(page) {
  return page.$$eval('#mail-list option', (options) => options.map((option) => option.value));
}

async function waitForItems(page, expected) {
  await waitFor('the list ' + JSON.stringify(expected), async () =>
    JSON.stringify(await items(page)) === JSON.stringify(expected));
}

const addressDialog = (page) => page.locator('.mail-address-dialog');

// The dialog's state once the driver has checked what was typed.
async function dialogSays(page, { message, enabled }) {
  const dialog = addressDialog(page);
  await waitFor(`the dialog saying "${message}" with its button ${enabled ? 'enabled' : 'disabled'}`, async () =>
    (await dialog.locator('.ma-message').textContent()) === message &&
    (await dialog.locator('.ma-confirm').isEnabled()) === enabled);
}

async function fillDialog(page, { address, z, anaf }) {
  const dialog = addressDialog(page);
  if (address !== undefined) await dialog.getByLabel('E-mail', { exact: true }).fill(address);
  if (z !== undefined) await dialog.getByLabel('Primeste mail cu fiecare raport Z').setChecked(z);
  if (anaf !== undefined) await dialog.getByLabel('Lunar primeste exportul pentru ANAF').setChecked(anaf);
}

async function addRecipient(page, fields, expectedItems) {
  await page.getByRole('button', { name: 'Adauga', exact: true }).click();
  await addressDialog(page).waitFor();
  await fillDialog(page, fields);
  await dialogSays(page, { message: '', enabled: true });
  await addressDialog(page).getByRole('button', { name: 'Adauga' }).click();
  await addressDialog(page).waitFor({ state: 'detached' });
  await waitForItems(page, expectedItems);
}

// settings.ini's section headers, in file order.
function sections(home) {
  return fs.readFileSync(path.join(home, 'settings.ini'), 'utf8').split(/\r?\n/).filter((line) => line.startsWith('['));
}

operatorTest('recipients are added, changed, refused and deleted, and the next start reads the same list', {},
  async (world) => {
    const { page } = world;
    await showMailTab(page);
    await waitForItems(page, []);
    assert.equal(await page.locator('#mail-modify').isEnabled(), false);
    assert.equal(await page.locator('#mail-delete').isEnabled(), false);

    // A new entry: the address and a kind of mail are needed.
    await page.getByRole('button', { name: 'Adauga', exact: true }).click();
    const dialog = addressDialog(page);
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ma-title').textContent(), 'Adaugare adresa E-mail');
    assert.equal(await dialog.getByLabel('Lunar primeste exportul pentru ANAF').isChecked(), true);
    assert.equal(await dialog.getByLabel('Primeste mail cu fiecare raport Z').isChecked(), false);
    await dialogSays(page, { message: '', enabled: false });
    await fillDialog(page, { address: 'ana@shop' });
    await dialogSays(page, { message: 'Adresa E-mail invalida', enabled: false });
    await fillDialog(page, { address: 'ana@shop.ro', z: true });
    await dialogSays(page, { message: '', enabled: true });
    await screenshot(page, 'mail-address-add');
    await dialog.getByRole('button', { name: 'Adauga' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitForItems(page, ['(Z)(XML) ana@shop.ro']);

    await addRecipient(page, { address: 'ion@shop.ro' }, ['(Z)(XML) ana@shop.ro', '(XML) ion@shop.ro']);

    // The same address in other letters and with blanks around it is refused.
    await page.getByRole('button', { name: 'Adauga', exact: true }).click();
    await fillDialog(page, { address: '  ANA@Shop.RO ' });
    await dialogSays(page, { message: 'Adresa E-mail deja introdusa', enabled: false });
    // Neither kind of mail ticked: refused too.
    await fillDialog(page, { address: 'maria@shop.ro', anaf: false });
    await dialogSays(page, { message: 'Trebuie aleasa cel putin un tip de mesaje', enabled: false });
    await screenshot(page, 'mail-address-no-kind');
    await fillDialog(page, { z: true });
    await dialogSays(page, { message: '', enabled: true });
    await dialog.getByLabel('E-mail', { exact: true }).press('Enter');
    await dialog.waitFor({ state: 'detached' });
    const three = ['(Z)(XML) ana@shop.ro', '(XML) ion@shop.ro', '(Z) maria@shop.ro'];
    await waitForItems(page, three);

    // A double click edits: the entry's own address is accepted, another's is not.
    await page.locator('#mail-list option', { hasText: 'ion@shop.ro' }).dblclick();
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ma-title').textContent(), 'Modificare adresa E-mail');
    assert.equal(await dialog.getByLabel('E-mail', { exact: true }).inputValue(), 'ion@shop.ro');
    await dialogSays(page, { message: '', enabled: true });
    assert.equal(await dialog.locator('.ma-confirm').textContent(), 'Modifica');
    await fillDialog(page, { address: 'maria@shop.ro' });
    await dialogSays(page, { message: 'Adresa E-mail deja introdusa', enabled: false });
    await fillDialog(page, { address: 'ion@shop.ro', z: true });
    await dialogSays(page, { message: '', enabled: true });
    await dialog.getByRole('button', { name: 'Modifica' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitForItems(page, ['(Z)(XML) ana@shop.ro', '(Z)(XML) ion@shop.ro', '(Z) maria@shop.ro']);

    // "Modifica" on the selected line; "Anuleaza" changes nothing.
    await page.locator('#mail-list').selectOption('(Z) maria@shop.ro');
    await page.locator('#mail-modify').click();
    await dialog.waitFor();
    await fillDialog(page, { address: 'alta@shop.ro' });
    await dialogSays(page, { message: '', enabled: true });
    await dialog.getByRole('button', { name: 'Anuleaza' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitForItems(page, ['(Z)(XML) ana@shop.ro', '(Z)(XML) ion@shop.ro', '(Z) maria@shop.ro']);

    // The subject of every mail is saved as it is typed.
    await page.getByLabel('Subiect mail (ex. Casa 1 Demo SRL)').fill('Casa 1 Demo SRL');
    await waitFor('the subject saved', () => world.tarvo.settings().EMAILSUBJECT === 'Casa 1 Demo SRL');

    // "Sterge" removes the second of three at once.
    await page.locator('#mail-list').selectOption('(Z)(XML) ion@shop.ro');
    assert.equal(await page.locator('#mail-delete').isEnabled(), true);
    await page.locator('#mail-delete').click();
    const two = ['(Z)(XML) ana@shop.ro', '(Z) maria@shop.ro'];
    await waitForItems(page, two);
    assert.equal(await page.locator('#mail-delete').isEnabled(), false, 'nothing is selected after a change');
    await screenshot(page, 'mail-tab');

    // The next start: two sections and a count of two, the same list shown.
    await world.tarvo.stop();
    assert.deepEqual(sections(world.home).filter((name) => /^\[email/i.test(name)), ['[EMail0]', '[EMail1]']);
    world.tarvo = await Tarvo.start(world.home, { extraPort: world.sim.link });
    assert.equal(world.tarvo.settings().NROFEMAILADDRESSES, '2');
    await world.tarvo.openConsole(page);
    await showMailTab(page);
    await waitForItems(page, two);
    assert.equal(await page.getByLabel('Subiect mail (ex. Casa 1 Demo SRL)').inputValue(), 'Casa 1 Demo SRL');
  });

// A real SMTP server with STARTTLS and a login, run as its own program; it
// keeps every mail it accepts in maildir.
async function startSmtpServer(t, folder, user, password) {
  const maildir = path.join(folder, 'maildir');
  fs.mkdirSync(maildir, { recursive: true });
  const server = spawn('/usr/bin/python3', [SMTP_SERVER, '--port', '0', '--tls', folder, '--user', user,
    '--password', password, '--maildir', maildir], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => server.kill('SIGTERM'));
  const lines = readline.createInterface({ input: server.stdout })[Symbol.asyncIterator]();
  const first = (await lines.next()).value || '';
  const match = /^PORT (\d+)$/.exec(first);
  assert.ok(match, 'the SMTP test server did not start: ' + first);
  return { port: Number(match[1]), maildir, ca: path.join(folder, 'server-cert.pem') };
}

function receivedMails(maildir) {
  return fs.readdirSync(maildir).filter((name) => name.endsWith('.eml')).sort()
    .map((name) => fs.readFileSync(path.join(maildir, name), 'utf8'));
}

const header = (mail, name) => {
  const match = new RegExp('^' + name + ': (.*)$', 'mi').exec(mail);
  return match ? match[1].trim() : null;
};

const serverDialog = (page) => page.locator('.mail-server-dialog');

async function openServerWindow(page) {
  await page.getByRole('button', { name: 'Setari Server Mail' }).click();
  await serverDialog(page).waitFor();
}

const USER = 'casa@shop.ro';
const PASSWORD = 'Parola-Secreta-42';

// The mail server's folder is made before the world, so its settings can name it.
const smtpFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-smtp-'));
process.on('exit', () => fs.rmSync(smtpFolder, { recursive: true, force: true }));

operatorTest('the mail server window tests a real server and a closed port, and never shows the password', {
  settings: {
    SMTP_USE_OWN_SERVER: '1', SMTP_SERVER: '127.0.0.1', SMTP_PORT: '25', SMTP_USER_NAME: USER,
    SMTP_PASSWORD: PASSWORD, SMTP_CA_FILE: path.join(smtpFolder, 'server-cert.pem'),
  },
}, async (world, t) => {
  const { page } = world;
  const smtp = await startSmtpServer(t, smtpFolder, USER, PASSWORD);
  await showMailTab(page);
  await openServerWindow(page);
  const dialog = serverDialog(page);
  assert.equal(await dialog.getByLabel('Foloseste server SMTP propriu').isChecked(), true);
  assert.equal(await dialog.getByLabel('Server SMTP:').inputValue(), '127.0.0.1');
  assert.equal(await dialog.getByLabel('User:').inputValue(), USER);
  assert.equal(await dialog.getByLabel('Parola:').inputValue(), SECRET_MASK);
  assert.ok(!JSON.stringify(await consoleState(page)).includes(PASSWORD), 'the password reached the page');

  // The port typed and not saved is the one tested; the stored password logs in.
  await dialog.getByLabel('Port:').fill(String(smtp.port));
  await screenshot(page, 'mail-server-window');
  await dialog.getByRole('button', { name: 'Testeaza' }).click();
  assert.equal(await closeMessage(page), 'Mesaj trimis cu succes');
  const mails = receivedMails(smtp.maildir);
  assert.equal(mails.length, 1);
  assert.equal(header(mails[0], 'Subject'), 'Mail de test');
  assert.match(header(mails[0], 'To'), new RegExp(USER.replace('.', '\\.')));
  assert.match(header(mails[0], 'From'), /Rapoarte Tarvo/);

  // Nothing listens on this port: one attempt, then the connection error.
  const closed = await freePort();
  await dialog.getByLabel('Port:').fill(String(closed));
  await dialog.getByRole('button', { name: 'Testeaza' }).click();
  const refused = await closeMessage(page);
  assert.ok(refused.startsWith('Eroare Conectare:'), refused);
  assert.notEqual(refused.slice('Eroare Conectare:'.length).trim(), '', 'the reason follows');
  assert.equal(receivedMails(smtp.maildir).length, 1);

  // "Anuleaza" keeps nothing of what was typed.
  await dialog.getByRole('button', { name: 'Anuleaza' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(world.tarvo.settings().SMTP_PORT, '25');

  // The fields follow the check box; saving with the mask shown keeps the password.
  await openServerWindow(page);
  assert.equal(await dialog.getByLabel('Port:').inputValue(), '25');
  await dialog.getByLabel('Foloseste server SMTP propriu').uncheck();
  assert.equal(await dialog.getByLabel('Server SMTP:').isVisible(), false);
  assert.equal(await dialog.getByRole('button', { name: 'Testeaza' }).isVisible(), false);
  await dialog.getByRole('button', { name: 'Salveaza Modificari' }).click();
  await dialog.waitFor({ state: 'detached' });
  let saved = world.tarvo.settings();
  assert.equal(saved.SMTP_USE_OWN_SERVER, '0');
  assert.equal(saved.SMTP_PASSWORD, PASSWORD);

  // A password typed over the mask replaces it, and is saved with the rest.
  await openServerWindow(page);
  await dialog.getByLabel('Foloseste server SMTP propriu').check();
  await dialog.getByLabel('Port:').fill(String(smtp.port));
  await dialog.getByLabel('Parola:').click();
  await page.keyboard.type('Noua-Parola');
  await dialog.getByRole('button', { name: 'Salveaza Modificari' }).click();
  await dialog.waitFor({ state: 'detached' });
  saved = world.tarvo.settings();
  assert.equal(saved.SMTP_USE_OWN_SERVER, '1');
  assert.equal(saved.SMTP_PORT, String(smtp.port));
  assert.equal(saved.SMTP_PASSWORD, 'Noua-Parola');
  assert.ok(!JSON.stringify(await consoleState(page)).includes('Noua-Parola'));
});
