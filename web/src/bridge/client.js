// The one way the pages talk to the application: named commands with a JSON
// object of arguments, named events, and three calls of the window itself.
//
// A transport carries them:
//   invoke(command, args) → Promise of the reply (rejected with the error text)
//   listen(event, handler) → Promise of a function that ends the listening
//   version() → Promise of the application's version text
//   close() closes the current window
//   startDrag() starts moving the window (a press in a drag strip)

let transport = null;

export function setTransport(next) {
  transport = next;
}

export function getTransport() {
  if (!transport) throw new Error('no bridge to the application');
  return transport;
}

export const invoke = (command, args = {}) => getTransport().invoke(command, args);
export const listen = (event, handler) => getTransport().listen(event, handler);
export const appVersion = () => getTransport().version();
export const closeWindow = () => getTransport().close();
export const startDrag = () => getTransport().startDrag();

/**
 * Follows a value the application both sends as an event and answers to a
 * command: the listener is registered first, then the command is sent; every
 * event payload is delivered as it comes, and the fetched value when it
 * arrives (even after a newer event) unless the subscription ended meanwhile.
 * Returns the function that ends the subscription.
 */
export function subscribe({ event, command, deliver, failure }) {
  let ended = false;
  let unlisten = null;
  listen(event, (payload) => {
    if (!ended) deliver(payload);
  })
    .then((stop) => {
      if (ended) {
        stop();
        return;
      }
      unlisten = stop;
      return invoke(command).then(
        (value) => {
          if (!ended) deliver(value);
        },
        (error) => console.error(failure, error),
      );
    })
    .catch((error) => console.error(failure, error));
  return () => {
    ended = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

/** Sends a preference change at once, with only the changed keys. */
export function updatePrefs(changes) {
  return invoke('update_prefs', { changes }).catch((error) => console.error('updating prefs failed', error));
}

let distribution = null;

/** "direct", "store" or "source", asked once per page load. */
export function getDistribution() {
  distribution ??= invoke('get_distribution').catch(() => 'direct');
  return distribution;
}

/** Forgets the asked distribution (tests start a new page load). */
export function resetDistribution() {
  distribution = null;
}
