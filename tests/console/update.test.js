// The bottom panel: the versions in their colours, the download button, the
// progress bar of a download and the refusal of an unsigned build, against
// the update service stand-in (tests/e2e/update_service.py) on loopback.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { after, before } = require('node:test');
const { consoleTest, screenshot, waitFor } = require('./harness');

const SERVICE_SCRIPT = path.resolve(__dirname, '..', 'e2e', 'update_service.py');
const RED = 'rgb(192, 0, 0)';
const GREEN = 'rgb(0, 122, 0)';
const BUILD = 'tarvo-linux-' + os.arch().replace('x64', 'x86_64').replace('arm64', 'aarch64');
const LOCAL = execFileSync(process.env.TARVO, ['version'], { encoding: 'utf8' }).trim();
const [MAJOR, MINOR] = LOCAL.split('.').map(Number);
// Any well-formed key: nothing in these tests is signed.
const PUBLIC_KEY = Buffer.alloc(32, 1).toString('base64');

// One service for the whole file; each test has a path of its own on it
// (its base URL), written before its driver asks at the first showing.
const serviceRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-update-service-'));
const services = [];
let service = null;
before(async () => {
  service = spawn('/usr/bin/python3', [SERVICE_SCRIPT, '--root', serviceRoot, '--throttle', '40'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => readline.createInterface({ input: service.stdout }).once('line', resolve));
  for (const [settings, prefix] of services) {
    settings.UpdateServiceUrl = 'http://127.0.0.1:' + line.split(' ')[1] + '/' + prefix;
  }
});

// The settings of a driver whose service answers the version query with
// `answer` (null: no answer, 404) and serves `files` ({path: Buffer}).
function serviceFor(prefix, answer, files = {}) {
  const folder = path.join(serviceRoot, prefix);
  fs.mkdirSync(path.join(folder, 'versions'), { recursive: true });
  if (answer !== null) fs.writeFileSync(path.join(folder, 'versions', BUILD), answer);
  for (const [name, data] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), data);
  }
  const settings = { UpdatePublicKey: PUBLIC_KEY };
  services.push([settings, prefix]);
  return settings;
}
after(() => {
  if (service) service.kill('SIGTERM');
  fs.rmSync(serviceRoot, { recursive: true, force: true });
});

async function panel(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const element = document.getElementById(id);
      return !element.hidden && getComputedStyle(element).display !== 'none';
    };
    const colour = (id) => getComputedStyle(document.getElementById(id)).color;
    return {
      panel: shown('version'),
      local: document.getElementById('local-version').textContent.trim(),
      localColour: colour('local-version'),
      online: shown('online-version') ? document.getElementById('online-version').textContent : null,
      onlineColour: colour('online-version'),
      button: shown('update-download') ? document.getElementById('update-download').textContent : null,
      progress: shown('update-progress') ? document.getElementById('update-progress').value : null,
    };
  });
}

// Waits until the first check has answered (the online label changed, or
// the panel went away) and returns the panel as drawn.
async function checked(page) {
  return waitFor('the version check', async () => {
    const p = await panel(page);
    return (!p.panel || (p.online && p.online !== 'Versiune Online:')) && p;
  }, { timeout: 60000 });
}

// What the service answers, and the panel the operator sees after the check.
const STATES = [
  ['an older version', (MINOR > 0 ? `${MAJOR}.0` : `${MAJOR - 1}.999`) + '\n',
    (p, answer) => {
      assert.equal(p.panel, true);
      assert.equal(p.online, 'Versiune Online: ' + answer.trim());
      assert.equal(p.localColour, GREEN);
      assert.equal(p.onlineColour, RED);
      assert.equal(p.button, null);
    }],
  ['the same version with a line break', LOCAL + '\r\n', (p) => {
    assert.equal(p.panel, false);
  }],
  ['no answer from the service', null, (p) => {
    assert.equal(p.panel, true);
    assert.match(p.online, /^Versiune Online: .*404/);
    assert.equal(p.onlineColour, RED);
    assert.equal(p.button, null);
  }],
];

STATES.forEach(([what, answer, check], index) => {
  consoleTest('update panel: ' + what, { settings: serviceFor('state' + index, answer) }, async ({ page }) => {
    const p = await checked(page);
    assert.equal(p.local, 'Versiune Tarvo: ' + LOCAL);
    check(p, answer);
  });
});

consoleTest('update panel: no service configured', { settings: {} }, async ({ page }) => {
  const p = await checked(page);
  assert.match(p.online, /^Versiune Online: nu este configurat niciun serviciu de actualizari/);
  assert.equal(p.onlineColour, RED);
  assert.equal(p.button, null);
});

consoleTest('update panel: a newer version, its download with progress, an unsigned build refused',
  // Large enough to watch the bar move on the throttled line; no signature.
  { settings: serviceFor('newer', `${MAJOR + 1}.0`, { ['services/update/' + BUILD]: Buffer.alloc(3 * 1024 * 1024, 7) }) },
  async ({ page }) => {
    const p = await checked(page);
    assert.equal(p.online, `Versiune Online: ${MAJOR + 1}.0`);
    assert.equal(p.localColour, RED);
    assert.equal(p.onlineColour, GREEN);
    assert.equal(p.button, 'Descarca versiune noua Tarvo');
    await screenshot(page, 'update-offered');

    await page.click('#update-download');
    const moving = await waitFor('the progress bar moving', async () => {
      const now = await panel(page);
      return now.progress !== null && now.progress > 0 && now.progress < 100 && now;
    }, { timeout: 30000, interval: 50 });
    assert.equal(moving.button, null, 'the button is hidden while it downloads');
    await screenshot(page, 'update-progress');

    const dialog = page.locator('.dialog', { hasText: 'Versiunea descarcata nu a fost instalata' });
    await dialog.waitFor({ timeout: 60000 });
    assert.match(await dialog.textContent(), /semnatura nu a putut fi descarcata/);
    const after = await panel(page);
    assert.equal(after.progress, null);
    assert.equal(after.button, 'Descarca versiune noua Tarvo', 'the download can be tried again');
  });
