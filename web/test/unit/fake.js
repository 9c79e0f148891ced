// A transport that records every command and lets a test answer them and
// send events whenever it likes.
export function fakeTransport(answers = {}) {
  const calls = [];
  const handlers = new Map();
  const log = [];
  const transport = {
    calls,
    log,
    invoke(command, args) {
      calls.push({ command, args });
      log.push(`invoke ${command}`);
      const answer = answers[command];
      if (typeof answer === 'function') return answer(args);
      return Promise.resolve(answer ?? null);
    },
    listen(event, handler) {
      log.push(`listen ${event}`);
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => {
        log.push(`unlisten ${event}`);
        handlers.get(event).delete(handler);
      });
    },
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    },
    listening: (event) => handlers.get(event)?.size ?? 0,
    version: () => Promise.resolve('1.1.1'),
    closed: 0,
    close() {
      transport.closed += 1;
    },
    startDrag() {},
  };
  return transport;
}

/** A promise with its resolve and reject at hand. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
