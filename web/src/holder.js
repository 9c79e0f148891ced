// A small observable value: pages redraw when it changes.
import { useEffect, useState } from 'preact/hooks';

export function createHolder(initial) {
  let value = initial;
  const listeners = new Set();
  return {
    get: () => value,
    set(next) {
      value = next;
      for (const listener of [...listeners]) listener(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useHolder(holder) {
  const [value, setValue] = useState(holder.get());
  useEffect(() => {
    setValue(holder.get());
    return holder.subscribe(setValue);
  }, [holder]);
  return value;
}
