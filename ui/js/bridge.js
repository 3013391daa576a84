// Page side of the command bridge to the native core.
// The page host installs window.__veltrikPost (JSON text in, a promise of the reply's JSON
// text out) before any page script runs: the same pages work over any web view. Events come
// in through window.__veltrikDispatch, which the core evaluates in the page.

const listeners = new Map(); // event name -> Set of handlers

// WebKit rejects with an Error; pages only ever see the bare message text.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function post(message) {
  let text;
  try {
    text = JSON.stringify(message);
  } catch (err) {
    return Promise.reject(errorText(err));
  }
  try {
    const send = window.__veltrikPost;
    if (typeof send !== 'function') return Promise.reject('Command bridge unavailable');
    // Replies arrive as JSON text, so objects keep their members in the order the core wrote them.
    return Promise.resolve(send(text)).then(
      (value) => (typeof value === 'string' ? JSON.parse(value) : (value ?? null)),
      (err) => Promise.reject(errorText(err)),
    );
  } catch (err) {
    return Promise.reject(errorText(err));
  }
}

export function invoke(cmd, args = {}) {
  return post({ kind: 'invoke', cmd, args });
}

export function listen(eventName, handler) {
  if (typeof handler !== 'function') {
    return Promise.reject('listen: handler must be a function');
  }
  let set = listeners.get(eventName);
  if (!set) {
    set = new Set();
    listeners.set(eventName, set);
  }
  set.add(handler);
  return Promise.resolve(() => set.delete(handler));
}

function windowOp(op, args = {}) {
  return post({ kind: 'window', op, args });
}

export function currentWindow() {
  return {
    setSize: (width, height) => windowOp('set_size', { width, height }),
    setPosition: (x, y) => windowOp('set_position', { x, y }),
    outerSize: () => windowOp('outer_size'),
    show: () => windowOp('show'),
    hide: () => windowOp('hide'),
  };
}

export function platformName() {
  const name = window.__VELTRIK_PLATFORM__;
  return typeof name === 'string' && name !== '' ? name : null;
}

window.__veltrikDispatch = (name, payload) => {
  const set = listeners.get(name);
  if (!set) return;
  const event = { payload: payload === undefined ? null : payload };
  for (const handler of [...set]) {
    try {
      const result = handler(event);
      if (result && typeof result.catch === 'function') {
        result.catch((err) => console.warn(`[bridge] handler for ${name} failed:`, err));
      }
    } catch (err) {
      console.warn(`[bridge] handler for ${name} failed:`, err);
    }
  }
};
