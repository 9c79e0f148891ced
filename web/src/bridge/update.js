// Whether an update is ready to install: the version text, or null.
import { useEffect, useState } from 'preact/hooks';
import { getDistribution, invoke, listen } from './client.js';

export function useUpdateReady() {
  const [ready, setReady] = useState(null);
  useEffect(() => {
    let ended = false;
    let unlisten = null;
    getDistribution().then((distribution) => {
      if (ended || distribution !== 'direct') return;
      invoke('get_update').then(
        (status) => {
          if (!ended) setReady(status?.ready ?? null);
        },
        () => {},
      );
      listen('update-ready', (version) => {
        if (!ended) setReady(version);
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
