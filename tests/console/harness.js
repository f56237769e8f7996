// What every console test needs: the real tarvo-devsim on a pseudo-terminal,
// the real `tarvo run` with its own home folder and HTTP port, and headless
// Chromium on the console page, opened as the operator opens it: the link of
// console.link once, then the plain address. Everything started here is ended
// by the test's cleanup, even when the test fails.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const TARVO = process.env.TARVO;
const DEVSIM = process.env.TARVO_DEVSIM;
const ARTIFACTS = process.env.CONSOLE_ARTIFACTS || path.join(os.tmpdir(), 'console-artifacts');
const REPO = path.resolve(__dirname, '..', '..');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

function requireBinaries() {
  assert.ok(TARVO && fs.existsSync(TARVO), 'TARVO must name the built tarvo executable');
  assert.ok(DEVSIM && fs.existsSync(DEVSIM), 'TARVO_DEVSIM must name the built tarvo-devsim executable');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, predicate, { timeout = 30000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => { clearTimeout(timer); resolve(true); });
  });
}

async function terminate(child, ms = 30000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if (!(await waitForExit(child, ms))) {
    child.kill('SIGKILL');
    await waitForExit(child, 5000);
  }
}

// A plain request to 127.0.0.1:port, with whatever headers a test wants to
// forge (Host, Origin, the token).
function request(port, { method = 'GET', urlPath = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

class DevSim {
  static async start(folder, extraArgs = []) {
    const sim = new DevSim();
    sim.folder = folder;
    sim.link = path.join(folder, 'ttyFISCAL');
    sim.process = spawn(DEVSIM, ['--state', path.join(folder, 'state.json'), '--link', sim.link, ...extraArgs],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: sim.process.stdout });
    const iterator = lines[Symbol.asyncIterator]();
    sim.slave = (await iterator.next()).value;
    const control = (await iterator.next()).value || '';
    assert.match(control, /^control /, 'tarvo-devsim did not print its control socket');
    lines.on('line', () => {});  // later "reopened" lines are not needed
    sim.socket = net.createConnection(control.slice('control '.length));
    await new Promise((resolve, reject) => { sim.socket.once('connect', resolve); sim.socket.once('error', reject); });
    sim.answers = readline.createInterface({ input: sim.socket })[Symbol.asyncIterator]();
    sim.queue = Promise.resolve();
    return sim;
  }

  // One request at a time on the socket, one JSON line back.
  control(requestObject) {
    const run = this.queue.then(async () => {
      this.socket.write(JSON.stringify(requestObject) + '\n');
      const answer = JSON.parse((await this.answers.next()).value);
      assert.ok(answer.ok, 'devsim refused ' + JSON.stringify(requestObject) + ': ' + JSON.stringify(answer));
      return answer;
    });
    this.queue = run.catch(() => {});
    return run;
  }

  async documents() {
    return (await this.control({ op: 'roll' })).documents;
  }

  async stop() {
    if (this.socket) this.socket.destroy();
    await terminate(this.process, 10000);
  }
}

class Tarvo {
  // settings: keys of settings.ini written before the start (section Brannic);
  // port: the HTTP port (a free one when not given).
  static async start(home, { extraPort, settings, args = [], port } = {}) {
    const tarvo = new Tarvo();
    tarvo.home = home;
    tarvo.scanFolder = path.join(home, 'Bonuri');
    if (settings) {
      const lines = ['[Brannic]', ...Object.entries(settings).map(([key, value]) => key.toUpperCase() + '=' + value)];
      fs.writeFileSync(path.join(home, 'settings.ini'), lines.join('\n') + '\n');
    }
    tarvo.port = port || await freePort();
    tarvo.url = 'http://127.0.0.1:' + tarvo.port + '/';
    tarvo.outputPath = path.join(home, 'tarvo.out');
    const output = fs.openSync(tarvo.outputPath, 'w');
    const extra = extraPort ? ['--extra-port', extraPort] : [];
    // The autostart entry goes under the test's own folder, never the user's;
    // no desktop, so that nothing opens a browser of its own.
    tarvo.configHome = path.join(home, 'xdg-config');
    const env = Object.assign({}, process.env, { XDG_CONFIG_HOME: tarvo.configHome });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    tarvo.process = spawn(TARVO, ['run', '--home', home, '--http-port', String(tarvo.port), ...extra, ...args],
      { stdio: ['ignore', output, output], env });
    fs.closeSync(output);
    // console.link names this run's port once the console listens.
    const linkFile = path.join(home, 'console.link');
    const [url, token] = await waitFor('the console of tarvo run', async () => {
      if (tarvo.process.exitCode !== null) throw new Error('tarvo run ended early:\n' + tarvo.log());
      let lines;
      try {
        lines = fs.readFileSync(linkFile, 'utf8').split('\n');
      } catch (e) {
        return false;
      }
      return lines[0] === tarvo.url && lines[1] ? lines : false;
    }, { timeout: 60000 });
    tarvo.token = token;
    // What `tarvo console` prints: opened once, it gives the browser its session.
    tarvo.link = url + '?token=' + token;
    return tarvo;
  }

  // Opens the console in `page` as the operator does: the link, which lands
  // on the plain address with the session.
  async openConsole(page) {
    await page.goto(this.link);
    assert.equal(page.url(), this.url, 'the token link did not lead to the plain address');
  }

  // settings.ini as the driver last saved it, keys in upper case.
  settings() {
    const values = {};
    for (const line of fs.readFileSync(path.join(this.home, 'settings.ini'), 'utf8').split(/\r?\n/)) {
      const match = /^([^=;\[]+?)\s*=\s*(.*)$/.exec(line);
      if (match) values[match[1].toUpperCase()] = match[2];
    }
    return values;
  }

  log() {
    try {
      return fs.readFileSync(this.outputPath, 'utf8');
    } catch (e) {
      return '';
    }
  }

  // Writes a receipt file the way a point-of-sale program does: aside, then renamed in.
  dropReceipt(name, text) {
    const aside = path.join(this.scanFolder, '.' + name + '.tmp');
    fs.writeFileSync(aside, text);
    fs.renameSync(aside, path.join(this.scanFolder, name));
  }

  async stop() {
    await terminate(this.process, 30000);
  }
}

function sampleReceipt() {
  // The sample's own line ends are kept; the driver reads CR LF and LF alike.
  return fs.readFileSync(path.join(REPO, 'samples', 'receipt.bon'), 'utf8');
}

// Starts the browser on a fresh profile; page errors fail the test at cleanup.
async function openBrowser(t, profileRoot) {
  const profile = fs.mkdtempSync(path.join(profileRoot, 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1024, height: 768 },
  });
  const errors = [];
  context.on('page', (page) => page.on('pageerror', (error) => errors.push(error.message)));
  for (const page of context.pages()) page.on('pageerror', (error) => errors.push(error.message));
  t.after(() => context.close());
  return { context, errors };
}

// A fresh world for one test: temporary folder, simulator, tarvo, browser.
// Cleanup runs when the test ends, pass or fail.
async function startWorld(t, { settings, simArgs = [], withPortSetting = true, tarvoArgs = [] } = {}) {
  requireBinaries();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-console-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  const simFolder = path.join(root, 'sim');
  fs.mkdirSync(simFolder);
  const world = { root, home };
  // node's test runner runs after-hooks in the order they were added, so the
  // browser (added later) is closed here first: its profile lives in root.
  t.after(async () => {
    if (world.context) await world.context.close().catch(() => {});
    if (world.tarvo) await world.tarvo.stop();
    if (world.sim) await world.sim.stop();
    if (world.failed) {
      process.stderr.write('--- tarvo output ---\n' + (world.tarvo ? world.tarvo.log() : '') + '\n');
    } else {
      try {
        fs.rmSync(root, { recursive: true, force: true });
      } catch (error) {
        process.stderr.write('could not remove ' + root + ': ' + error.message + '\n');
      }
    }
  });
  world.sim = await DevSim.start(simFolder, simArgs);
  let iniSettings = settings;
  if (withPortSetting) {
    iniSettings = Object.assign({ SerialComPort: world.sim.link, ScanFolder: path.join(home, 'Bonuri') }, settings);
  }
  world.tarvo = await Tarvo.start(home, { extraPort: world.sim.link, settings: iniSettings, args: tarvoArgs });
  const { context, errors } = await openBrowser(t, root);
  world.context = context;
  world.pageErrors = errors;
  world.page = await context.newPage();
  world.page.on('pageerror', (error) => errors.push(error.message));
  await world.tarvo.openConsole(world.page);
  return world;
}

// The print service's world: a simulator and a driver that has started
// scanning, in a temporary folder. A point-of-sale page server (world.pos,
// see servePage) and a browser (world.context) added later are closed with it.
async function startPrintWorld(t, prefix, { settings = {} } = {}) {
  requireBinaries();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(root, 'home');
  const simFolder = path.join(root, 'sim');
  fs.mkdirSync(home);
  fs.mkdirSync(simFolder);
  const world = { root, home };
  t.after(async () => {
    if (world.context) await world.context.close().catch(() => {});
    if (world.pos) {
      world.pos.closeAllConnections();  // the browser may still hold one open
      await new Promise((resolve) => world.pos.close(resolve));
    }
    if (world.tarvo) await world.tarvo.stop();
    if (world.sim) await world.sim.stop();
    if (world.failed) {
      process.stderr.write('--- tarvo output ---\n' + (world.tarvo ? world.tarvo.log() : '') + '\n');
    } else {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
  world.sim = await DevSim.start(simFolder);
  world.tarvo = await Tarvo.start(home, {
    extraPort: world.sim.link,
    settings: { SerialComPort: world.sim.link, ScanFolder: path.join(home, 'Bonuri'), ...settings },
    args: ['AUTO_START_REZIDENT'],
  });
  // The start-up phase holds the port without the device lock, so the
  // service can answer "ready" only once it is over.
  await waitFor('the driver initialised', () => world.tarvo.log().includes('Initializare cu succes, scanare pornita'),
    { timeout: 120000, interval: 250 });
  return world;
}

// Serves one HTML page on 127.0.0.1:port for the world's lifetime; answers its origin.
async function servePage(world, port, html) {
  world.pos = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(html);
  });
  await new Promise((resolve) => world.pos.listen(port, '127.0.0.1', resolve));
  return 'http://127.0.0.1:' + port;
}

// Runs a test body in a world and keeps the evidence when it fails.
function consoleTest(name, options, body) {
  const { test } = require('node:test');
  test(name, { timeout: 240000 }, async (t) => {
    const world = await startWorld(t, options);
    try {
      await body(world, t);
      assert.deepEqual(world.pageErrors, [], 'the console page raised errors');
    } catch (error) {
      world.failed = true;
      await screenshot(world.page, 'FAILED-' + name.replace(/[^A-Za-z0-9]+/g, '-')).catch(() => {});
      throw error;
    }
  });
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

// The console's own view of the driver, read the way the page reads it.
async function consoleState(page) {
  return page.evaluate(async () => {
    const response = await fetch('/api/v1/console/state?since=0', { cache: 'no-store' });
    return response.json();
  });
}

module.exports = {
  ARTIFACTS, CHROMIUM_ARGS, DevSim, Tarvo, consoleState, consoleTest, freePort, openBrowser, request,
  sampleReceipt, screenshot, servePage, sleep, startPrintWorld, startWorld, waitFor,
};
