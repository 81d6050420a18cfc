// window.__kivoInvoke(cmd, args, options): calls a native command.
// args: an object (sent as JSON) or an ArrayBuffer / typed array (sent as raw bytes);
// options.headers: request headers. Resolves with the parsed JSON or an ArrayBuffer;
// rejects with the error text.
(() => {
  if (Object.prototype.hasOwnProperty.call(window, '__kivoInvoke')) return;
  const endpoint = 'kivo://localhost/';
  const invoke = async (cmd, args, options) => {
    const headers = Object.assign({}, options && options.headers);
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    const response = await fetch(endpoint + encodeURIComponent(cmd), {
      method: 'POST', body, headers, cache: 'no-store',
    });
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return response.json();
    return response.arrayBuffer();
  };
  Object.defineProperty(window, '__kivoInvoke', {value: invoke, enumerable: false});
})();
