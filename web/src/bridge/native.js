// The transport of the application's web view: a call is a "quorel:invoke"
// event on the document carrying the JSON text {cmd, args, id}; replies and
// events come back through one global function. Events have no registration
// of their own, so listening only files the handler here.
export function nativeTransport(target = window) {
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;

  target.__quorel_receive = (message) => {
    if (message?.kind === 'reply') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.error);
    } else if (message?.kind === 'event') {
      for (const handler of [...(handlers.get(message.event) ?? [])]) handler(message.payload);
    }
  };

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      target.document.dispatchEvent(
        new target.CustomEvent('quorel:invoke', { detail: JSON.stringify({ cmd, args, id }) }),
      );
    });

  return {
    invoke,
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    version: () => invoke('framework:version'),
    close: () => {
      invoke('framework:close').catch(() => {});
    },
    startDrag: () => {
      invoke('framework:start_dragging').catch(() => {});
    },
  };
}
