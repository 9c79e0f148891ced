import { afterEach, describe, expect, test, vi } from 'vitest';
import { setTransport, subscribe, updatePrefs } from '../../src/bridge/client.js';
import { startPrefs } from '../../src/bridge/prefs.js';
import { nativeTransport } from '../../src/bridge/native.js';
import { createHolder } from '../../src/holder.js';
import { deferred, fakeTransport, settle } from './fake.js';

afterEach(() => vi.restoreAllMocks());

describe('Subscription', () => {
  test('RegistersTheListenerBeforeFetching', async () => {
    const transport = fakeTransport({ get_prefs: { paused: false } });
    setTransport(transport);
    const holder = createHolder(null);
    startPrefs(holder);
    await settle();
    expect(transport.log.slice(0, 2)).toEqual(['listen prefs-changed', 'invoke get_prefs']);
    expect(holder.get()).toEqual({ paused: false });
  });

  test('AFetchedValueAfterANewerEventStillReplacesIt', async () => {
    const fetched = deferred();
    const transport = fakeTransport({ get_prefs: () => fetched.promise });
    setTransport(transport);
    const holder = createHolder(null);
    startPrefs(holder);
    await settle();
    transport.emit('prefs-changed', { paused: true });
    expect(holder.get()).toEqual({ paused: true });
    fetched.resolve({ paused: false });
    await settle();
    expect(holder.get()).toEqual({ paused: false });
  });

  test('EndingStopsDeliveryAndUnregisters', async () => {
    const fetched = deferred();
    const transport = fakeTransport({ get_displays: () => fetched.promise });
    setTransport(transport);
    const seen = [];
    const end = subscribe({ event: 'displays-changed', command: 'get_displays', deliver: (v) => seen.push(v) });
    await settle();
    transport.emit('displays-changed', [1]);
    end();
    transport.emit('displays-changed', [2]);
    fetched.resolve([3]);
    await settle();
    expect(seen).toEqual([[1]]);
    expect(transport.listening('displays-changed')).toBe(0);
  });

  test('AFailedFetchIsLogged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    setTransport(fakeTransport({ get_prefs: () => Promise.reject('no prefs') }));
    startPrefs(createHolder(null));
    await settle();
    expect(error).toHaveBeenCalledWith('reading prefs failed', 'no prefs');
  });
});

describe('PreferenceChange', () => {
  test('SendsOnlyTheChangedKeys', async () => {
    const transport = fakeTransport();
    setTransport(transport);
    await updatePrefs({ plantAmount: 0.4 });
    expect(transport.calls).toEqual([{ command: 'update_prefs', args: { changes: { plantAmount: 0.4 } } }]);
  });

  test('LogsAFailure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    setTransport(fakeTransport({ update_prefs: () => Promise.reject('disk full') }));
    await updatePrefs({ paused: true });
    expect(error).toHaveBeenCalledWith('updating prefs failed', 'disk full');
  });
});

describe('NativeTransport', () => {
  test('SendsJsonTextAndMatchesRepliesById', async () => {
    const sent = [];
    document.addEventListener('quorel:invoke', (event) => sent.push(event.detail));
    const transport = nativeTransport(window);
    const first = transport.invoke('get_prefs', {});
    const second = transport.invoke('update_prefs', { changes: { paused: true } });
    const [a, b] = sent.map((text) => JSON.parse(text));
    expect(typeof sent[0]).toBe('string');
    expect(a).toEqual({ cmd: 'get_prefs', args: {}, id: a.id });
    window.__quorel_receive({ kind: 'reply', id: b.id, ok: false, error: 'nope' });
    window.__quorel_receive({ kind: 'reply', id: a.id, ok: true, value: { paused: false } });
    await expect(first).resolves.toEqual({ paused: false });
    await expect(second).rejects.toBe('nope');
  });

  test('HandsEventsToTheirListenersOnly', async () => {
    const transport = nativeTransport(window);
    const seen = [];
    const stop = await transport.listen('update-ready', (payload) => seen.push(payload));
    window.__quorel_receive({ kind: 'event', event: 'update-ready', payload: '1.2.0' });
    window.__quorel_receive({ kind: 'event', event: 'prefs-changed', payload: {} });
    stop();
    window.__quorel_receive({ kind: 'event', event: 'update-ready', payload: '1.3.0' });
    expect(seen).toEqual(['1.2.0']);
  });
});
