// Whether an update is ready to install: the version text, or null. One
// holder per page, so that the sidebar's dot and the Updates page agree.
import { useEffect } from 'preact/hooks';
import { createHolder, useHolder } from '../holder.js';
import { getDistribution, invoke, listen } from './client.js';

export const updateReady = createHolder(null);

/** Asks "get_update" again and takes its readiness; a failure keeps the old one. */
export function refreshUpdateReady() {
  return invoke('get_update').then(
    (status) => updateReady.set(status?.ready ?? null),
    () => {},
  );
}

/** Follows the readiness while the caller is shown (direct distribution only). */
export function useUpdateReady() {
  const ready = useHolder(updateReady);
  useEffect(() => {
    let ended = false;
    let unlisten = null;
    getDistribution().then((distribution) => {
      if (ended || distribution !== 'direct') return;
      invoke('get_update').then(
        (status) => {
          if (!ended) updateReady.set(status?.ready ?? null);
        },
        () => {},
      );
      listen('update-ready', (version) => {
        if (!ended) updateReady.set(version);
      }).then(
        (stop) => (ended ? stop() : (unlisten = stop)),
        () => {},
      );
    });
    return () => {
      ended = true;
      unlisten?.();
    };
  }, []);
  return ready;
}
