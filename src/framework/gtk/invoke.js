// window.__kivoInvoke(cmd, args, options): calls a native command.
// args: an object (sent as JSON) or an ArrayBuffer / typed array (sent as raw bytes);
// options.headers: request headers. Resolves with the parsed JSON or an ArrayBuffer;
// rejects with the error text.
//
// A function of the page's shared-memory channel, which the web-process extension hands
// over (null without it): channel(name, body, headers, resolve, reject) takes the call and
// answers it later, or returns false and leaves it to the custom scheme.
((channel) => {
  if (Object.prototype.hasOwnProperty.call(window, '__kivoInvoke')) return;
  const endpoint = 'kivo://localhost/';
  const viaScheme = async (name, body, headers) => {
    const response = await fetch(endpoint + name, {method: 'POST', body, headers, cache: 'no-store'});
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return response.json();
    return response.arrayBuffer();
  };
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
    const name = encodeURIComponent(cmd);
    if (!channel) return viaScheme(name, body, headers);
    // The names and values that fetch would send, or its error.
    const list = [];
    for (const [key, value] of new Headers(headers)) list.push(key, value);
    const bytes = ArrayBuffer.isView(body) ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength) : body;
    return new Promise((resolve, reject) => {
      if (!channel(name, bytes, list, resolve, reject)) viaScheme(name, body, headers).then(resolve, reject);
    });
  };
  Object.defineProperty(window, '__kivoInvoke', {value: invoke, enumerable: false});
})
