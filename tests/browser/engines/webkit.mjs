// WebKitGTK for engines/index.mjs: Debian's WebKitWebDriver starts the MiniBrowser that the
// WebKitGTK 4.1 library package installs beside its helper programs, on an Xvfb display, through
// webdriver.mjs. MiniBrowser takes its user agent from its command line, so each device gets a
// browser (and a driver) of its own; the WebKit feature switches of the device (`features`, as
// MiniBrowser's --features takes them) go on the same command line.
//
// WebKit trusts what GnuTLS finds in the system's CA bundle. The agent's CA is appended to a copy
// of that bundle, which is bind-mounted over the system's inside the test's own mount namespace
// (tests/support/netns-run.sh), so nothing outside the test sees it.
//
// MiniBrowser in automation mode keeps its website data in memory only (an ephemeral session),
// as Safari's private browsing does.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { driverReady, WebDriverSession } from './webdriver.mjs';

const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';
const DRIVER = process.env.ZUVO_WEBKIT_DRIVER || 'WebKitWebDriver';
// The GTK module that gives each page the probes at document start (webkit_user_script.cpp),
// built by CMake.
const USER_SCRIPT_MODULE = process.env.ZUVO_WEBKIT_USER_SCRIPT_MODULE || '';
const START_LIMIT_MS = 30000;

// MiniBrowser lies in the library's folder of helper programs, under the multiarch triplet.
function miniBrowser() {
  if (process.env.ZUVO_MINIBROWSER) return process.env.ZUVO_MINIBROWSER;
  for (const dir of readdirSync('/usr/lib')) {
    const path = join('/usr/lib', dir, 'webkit2gtk-4.1', 'MiniBrowser');
    if (existsSync(path)) return path;
  }
  throw new Error('no MiniBrowser under /usr/lib/*/webkit2gtk-4.1 (Debian: libwebkit2gtk-4.1-0)');
}

// MiniBrowser's toolbar holds its window at least 447 pixels wide; shrunk, it lets the page have
// a phone's width. Only the browser's own widgets are styled so: the page is not drawn by GTK.
const GTK_CSS = '* { font-size: 1px; padding: 0; margin: 0; min-width: 0; min-height: 0; border-width: 0; }\n';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// An X server of its own, on the first free display; resolves with its name and a stop().
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let err = '';
  xvfb.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => xvfb.on('exit', resolve));
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within ${START_LIMIT_MS} ms\n${err}`)), START_LIMIT_MS);
    xvfb.stdio[3].setEncoding('utf8').on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with ${code}\n${err}`));
    });
  });
  return {
    display,
    async stop() {
      xvfb.kill('SIGTERM');
      await exited;
    },
  };
}

// Whether some ancestor of this process (whose namespace can be read) is in another mount
// namespace, as the command that tests/support/netns-run.sh starts is.
function inOwnMountNamespace() {
  const own = readlinkSync('/proc/self/ns/mnt');
  for (let pid = process.ppid; pid > 1;) {
    try {
      if (readlinkSync(`/proc/${pid}/ns/mnt`) !== own) return true;
      pid = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
    } catch (err) {
      return false;
    }
  }
  return false;
}

function trustInOwnMountNamespace(caPath, scratch) {
  if (!inOwnMountNamespace()) {
    throw new Error('WebKit trusts the agent\'s CA through a bind mount, which needs a mount namespace of the test\'s own: run it under tests/support/netns-run.sh');
  }
  const bundle = join(scratch, 'ca-certificates.crt');
  writeFileSync(bundle, `${readFileSync(SYSTEM_BUNDLE, 'utf8').trimEnd()}\n${readFileSync(caPath, 'utf8')}`);
  execFileSync('mount', ['--bind', bundle, SYSTEM_BUNDLE]);
  return () => execFileSync('umount', [SYSTEM_BUNDLE]);
}

// The driver and its browser for one device, with a home of their own: the GTK style above, the
// script for the user script, and a Downloads folder where the browser saves without asking.
async function startDevice(device, { display, scratch, init }) {
  const home = mkdtempSync(join(scratch, 'webkit-home-'));
  const downloadDir = join(home, 'Downloads');
  for (const dir of [downloadDir, join(home, '.config', 'gtk-3.0')]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(home, '.config', 'gtk-3.0', 'gtk.css'), GTK_CSS);
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  const script = join(home, 'user-script.js');
  writeFileSync(script, init);

  const port = await freePort();
  const env = { ...process.env, DISPLAY: display, HOME: home, GTK_MODULES: USER_SCRIPT_MODULE, ZUVO_USER_SCRIPT: script };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY']) delete env[name];
  const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  for (const stream of [driver.stdout, driver.stderr]) stream.setEncoding('utf8').on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => driver.on('exit', resolve));
  const stopDriver = async () => {
    driver.kill('SIGTERM');
    await exited;
  };

  let session;
  try {
    const base = `http://127.0.0.1:${port}`;
    await driverReady(base, START_LIMIT_MS);
    session = await WebDriverSession.create(base, {
      acceptInsecureCerts: false,
      'webkitgtk:browserOptions': {
        binary: miniBrowser(),
        args: ['--automation', `--user-agent=${device.ua}`, ...(device.features ? [`--features=${device.features.join(',')}`] : [])],
      },
    });
    await session.command('POST', '/timeouts', { script: 60000, pageLoad: 60000 });
    // The window holds the browser's toolbar above the page: size it so that the page has the
    // device's size.
    await session.command('POST', '/window/rect', { width: device.width, height: device.height });
    const [innerW, innerH, outerW, outerH] = await session.run('[innerWidth, innerHeight, outerWidth, outerHeight]');
    await session.command('POST', '/window/rect', { width: device.width + outerW - innerW, height: device.height + outerH - innerH });
    const inner = await session.run('[innerWidth, innerHeight]');
    if (inner[0] !== device.width || inner[1] !== device.height) {
      throw new Error(`MiniBrowser's page is ${inner.join('x')}, not ${device.width}x${device.height}`);
    }
  } catch (err) {
    await session?.delete().catch(() => {});
    await stopDriver();
    err.message += `\nWebKitWebDriver:\n${log}`;
    throw err;
  }

  return {
    downloadDir,
    run: (expression) => session.run(expression),
    async clickAt(x, y, navigates) {
      const from = navigates ? await session.run('location.href') : null;
      await session.clickAt(x, y);
      if (!navigates) return;
      for (const deadline = Date.now() + START_LIMIT_MS; ;) {
        const [href, state] = await session.run('[location.href, document.readyState]').catch(() => [from, '']);
        if (href !== from && state === 'complete') return;
        if (Date.now() > deadline) throw new Error(`no new document after the click on ${from}`);
        await sleep(20);
      }
    },
    setFiles: async (selector, paths) => session.sendKeys(await session.find(selector), paths.join('\n')),
    screenshot: () => session.screenshot(),
    goto: (url) => session.command('POST', '/url', { url }),
    reload: () => session.command('POST', '/refresh', {}),
    async close() {
      await session.delete().catch(() => {});
      await stopDriver();
    },
  };
}

export async function launch({ agent, scratch }) {
  if (!USER_SCRIPT_MODULE) throw new Error('ZUVO_WEBKIT_USER_SCRIPT_MODULE names no GTK module for the page probes');
  const untrust = trustInOwnMountNamespace(agent.caPath, scratch);
  let xvfb;
  try {
    xvfb = await startXvfb();
  } catch (err) {
    untrust();
    throw err;
  }
  const devices = [];
  return {
    async open(device, init) {
      const opened = await startDevice(device, { display: xvfb.display, scratch, init });
      devices.push(opened);
      return opened;
    },
    async close() {
      for (const device of devices) await device.close();
      await xvfb.stop();
      untrust();
    },
  };
}
