// Document-start script of the WebView2 page host: bridge.js posts through
// window.__veltrikPost, which rides on window.chrome.webview. Replies come back as
// { id, ok, json | error }, events as { event, payload }; the page says { ready } once its
// module scripts have run.
(() => {
  window.__VELTRIK_PLATFORM__ = 'windows';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const pending = new Map();
  let next = 1;
  window.__veltrikPost = (text) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      try {
        webview.postMessage({ id, text });
      } catch (err) {
        pending.delete(id);
        reject(err && typeof err.message === 'string' ? err.message : String(err));
      }
    });
  webview.addEventListener('message', (event) => {
    const msg = event.data;
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') {
      if (typeof window.__veltrikDispatch === 'function') window.__veltrikDispatch(msg.event, msg.payload);
      return;
    }
    const entry = pending.get(msg.id);
    if (!entry) return;
    pending.delete(msg.id);
    if (msg.ok) entry.resolve(msg.json);
    else entry.reject(typeof msg.error === 'string' ? msg.error : String(msg.error));
  });
  document.addEventListener('DOMContentLoaded', () => webview.postMessage({ ready: true }), { once: true });
})();
