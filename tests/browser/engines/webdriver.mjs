// A W3C WebDriver client of the dozen commands the browser tests use, over node's own fetch.
// WebKitWebDriver speaks only classic WebDriver; the packaged clients bring driver downloaders
// and binaries for other platforms that these tests never want, and the protocol needs no more
// than a JSON request per command.
//
//   const session = await WebDriverSession.create(driverURL, capabilities)
//   session.command(method, path, body)   one command under /session/<id>; resolves with its value
//   session.run(expression)               evaluates a JavaScript expression in the page, awaiting
//                                          a promise; resolves with its JSON value
//   session.find(selector)                the element id of the first match of a CSS selector
//   session.clickAt(x, y), sendKeys(element, text), screenshot()
//   session.delete()                      ends the session, which closes the browser

// The W3C name of an element reference in a command's JSON.
const ELEMENT = 'element-6066-11e4-a52e-4a5ab4b0ce4f';

export class WebDriverError extends Error {
  constructor(what, value) {
    super(`${what}: ${value.error}: ${value.message}`);
    this.code = value.error;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const reply = text ? JSON.parse(text) : {};
  const value = reply.value;
  if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(`${method} ${path}`, value || { error: String(response.status), message: text });
  }
  return value;
}

export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new WebDriverSession(base, value.sessionId);
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // The expression's value, or its rejection as an error here; a page that navigates away
  // meanwhile makes this fail with the driver's error.
  async run(expression) {
    const script = `const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (${expression})).then(
  (value) => done({ value: value === undefined ? null : value }),
  (err) => done({ error: String(err && err.stack || err) }));`;
    const result = await this.command('POST', '/execute/async', { script, args: [] });
    if (result && result.error !== undefined) throw new Error(`in the page: ${result.error}`);
    return result ? result.value : null;
  }

  async find(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT] ?? Object.values(found)[0];
  }

  // A click of the mouse's first button at a point of the viewport, in CSS pixels.
  async clickAt(x, y) {
    await this.command('POST', '/actions', {
      actions: [{
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x, y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      }],
    });
    await this.command('DELETE', '/actions');
  }

  // Types into an element; for a file input, each line is the path of one chosen file.
  sendKeys(element, text) {
    return this.command('POST', `/element/${element}/value`, { text });
  }

  // A PNG of the viewport.
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}

// Resolves once the driver at base answers that it can take a new session.
export async function driverReady(base, limitMs) {
  let last = 'not ready';
  for (const deadline = Date.now() + limitMs; Date.now() < deadline;) {
    try {
      const value = await request(base, 'GET', '/status');
      if (value && value.ready) return;
    } catch (err) {
      last = err.message;
    }
    await new Promise((ok) => setTimeout(ok, 20));
  }
  throw new Error(`no WebDriver at ${base} within ${limitMs} ms: ${last}`);
}
