// The built agent as a user starts it, for the browser tests, in a scratch world of its own: HOME
// and LOCALAPPDATA point into a temporary folder, and stand-ins for the desktop programs that the
// agent starts (xdg-open, zenity) come first on PATH and record how they were called. certutil is
// the real one, so the agent's trust step fills the scratch home's NSS database, which a Chromium
// started with that HOME then trusts.
//
// The agent refuses to start without a private LAN address, so the tests that use this module run
// inside a network namespace of their own (tests/support/netns-run.sh) and find the binary in
// ZUVO_AGENT.
//
// The handle that startRealAgent returns:
//   origin, setupOrigin   https://127.0.0.1:<app port>, http://127.0.0.1:<setup port>
//   ip, token, appLink, setupLink, banner
//   home, recvDir, partialDir, dataDir, caPath (PEM), cerPath (DER)
//   choose(paths)   what the PC's file dialog answers at the next picks (null or [] = cancelled)
//   calls(name)     every recorded call of a stand-in, each as its argument list
//   api(path, opts) a request to the app server from node, trusting the agent's CA: { status, headers, body }
//   stop()          interrupts the agent and resolves with its exit status
//   restart()       starts the stopped agent again in the same world, on the same ports
//   close()         stops the agent if it still runs and removes the scratch world
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const agentBinary = process.env.ZUVO_AGENT || '';

// The agent's whole start: keys and certificates are made on a first start, which takes a few
// seconds on a busy machine.
const BANNER_LIMIT_MS = 60000;
const STOP_LIMIT_MS = 10000;
const BANNER_END = 'Ctrl+C para cerrar.\n';

function standIn(root, name, body) {
  const path = join(root, 'bin', name);
  writeFileSync(path, `#!/bin/sh
{ printf '%s\\n' '${name}'; for a in "$@"; do printf '%s\\n' "$a"; done; printf -- '--\\n'; } >> '${root}/calls.log'
${body}
`);
  chmodSync(path, 0o755);
}

function parseBanner(text) {
  const setup = text.match(/Primera vez en iPhone: http:\/\/([0-9.]+):(\d+)\//);
  const app = text.match(/Zuvo directo: https:\/\/([0-9.]+):(\d+)\/\?token=([0-9a-f]+)/);
  const recv = text.match(/Recibidos: (.*)\n/);
  if (!setup || !app || !recv) throw new Error(`unexpected banner:\n${text}`);
  return { ip: app[1], setupPort: Number(setup[2]), appPort: Number(app[2]), token: app[3], recvDir: recv[1] };
}

export async function startRealAgent() {
  if (!agentBinary) throw new Error('ZUVO_AGENT names no agent binary');
  const root = mkdtempSync(join(tmpdir(), 'zuvo-world-'));
  const home = join(root, 'home');
  const localAppData = join(root, 'localappdata');
  for (const dir of [home, localAppData, join(root, 'bin')]) mkdirSync(dir, { recursive: true });
  const answer = join(root, 'pick.txt');
  standIn(root, 'xdg-open', 'exit 0');
  // The dialog answers the chosen paths one a line, or ends with status 1 and no output when the
  // user cancels.
  standIn(root, 'zenity', `[ -f '${answer}' ] || exit 1\ncat '${answer}'`);

  const env = { ...process.env };
  for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'WAYLAND_DISPLAY']) delete env[name];
  Object.assign(env, {
    HOME: home,
    LOCALAPPDATA: localAppData,
    PATH: `${join(root, 'bin')}:/usr/local/bin:/usr/bin:/bin`,
    // The agent shows its file dialog only on a desktop; the stand-in needs no real display.
    DISPLAY: ':99',
  });
  const removeWorld = () => rmSync(root, { recursive: true, force: true });

  // Starts the agent in the scratch world and resolves once its banner is out.
  async function launch() {
    const child = spawn(agentBinary, [], { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const run = { child, out: '', err: '' };
    child.stdout.setEncoding('utf8').on('data', (d) => { run.out += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { run.err += d; });
    run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code)));
    try {
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no banner within ${BANNER_LIMIT_MS} ms\n${run.out}\n${run.err}`)), BANNER_LIMIT_MS);
        const check = () => {
          if (run.out.includes(BANNER_END)) {
            clearTimeout(timer);
            resolve();
          }
        };
        child.stdout.on('data', check);
        run.exited.then((status) => {
          clearTimeout(timer);
          reject(new Error(`the agent ended with ${status} before its banner\n${run.out}\n${run.err}`));
        });
      });
    } catch (e) {
      child.kill('SIGKILL');
      await run.exited;
      throw e;
    }
    return run;
  }

  let run;
  try {
    run = await launch();
  } catch (e) {
    removeWorld();
    throw e;
  }
  const out = run.out;

  const b = parseBanner(out);
  const dataDir = join(localAppData, 'Tolvareth', 'Zuvo');
  const caPath = join(dataDir, 'zuvo-tolvareth-ca.crt');
  const ca = readFileSync(caPath);

  function api(path, { method = 'GET', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
      const req = request({
        host: '127.0.0.1', port: b.appPort, path, method, ca,
        headers: { 'X-Zuvo-Token': b.token, ...headers },
      }, (res) => {
        const parts = [];
        res.on('data', (d) => parts.push(d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(body);
    });
  }

  // The exit status of the run that stop() ended, undefined while the agent runs.
  let status;
  async function stop() {
    if (status === undefined) {
      run.child.kill('SIGINT');
      const timer = setTimeout(() => run.child.kill('SIGKILL'), STOP_LIMIT_MS);
      status = await run.exited;
      clearTimeout(timer);
    }
    return status;
  }

  // Starts the stopped agent again in the same world: same token, CA and state, and the same
  // ports as long as they are free.
  async function restart() {
    if (status === undefined) throw new Error('the agent still runs');
    run = await launch();
    status = undefined;
    const again = parseBanner(run.out);
    if (again.appPort !== b.appPort || again.setupPort !== b.setupPort) throw new Error(`other ports after the restart:\n${run.out}`);
  }

  return {
    ...b,
    origin: `https://127.0.0.1:${b.appPort}`,
    setupOrigin: `http://127.0.0.1:${b.setupPort}`,
    appLink: `https://${b.ip}:${b.appPort}/?token=${b.token}`,
    setupLink: `http://${b.ip}:${b.setupPort}/iphone-setup`,
    banner: out,
    log: () => run.err,
    home,
    partialDir: join(b.recvDir, '.partial'),
    dataDir,
    caPath,
    cerPath: join(dataDir, 'zuvo-tolvareth-ca.cer'),
    choose(paths) {
      if (paths && paths.length) writeFileSync(answer, paths.map((p) => `${p}\n`).join(''));
      else rmSync(answer, { force: true });
    },
    calls(name) {
      const log = join(root, 'calls.log');
      if (!existsSync(log)) return [];
      const found = [];
      let current = null;
      for (const line of readFileSync(log, 'utf8').split('\n')) {
        if (current === null) {
          if (line !== '') current = [line];
        } else if (line === '--') {
          if (current[0] === name) found.push(current.slice(1));
          current = null;
        } else {
          current.push(line);
        }
      }
      return found;
    },
    api,
    stop,
    restart,
    async close() {
      await stop();
      removeWorld();
    },
  };
}
