// For browser test pages: a page whose test put a backend config on it before its scripts ran
// (for example with Playwright's addInitScript) runs on a test backend instead of the shell's
// bridge. Imported ahead of the application's entry by tests/pages/app.tsx only.
import { setBackend } from '../native';
import { backendFromConfig } from './testBackend';

if (typeof window !== 'undefined' && window.__VARNELA_TEST_BACKEND__) {
  const backend = backendFromConfig(window.__VARNELA_TEST_BACKEND__);
  window.__VARNELA_TEST__ = backend;
  setBackend(backend);
}
