import { afterAll } from 'vitest';

// Preact runs effects after the next frame, through a timer that also cancels
// the frame request. Let such timers fire while the test environment still
// has its frame functions: after its teardown they would throw.
afterAll(() => new Promise((resolve) => setTimeout(resolve, 150)));
