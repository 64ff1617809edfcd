// Entry module of every window's page.
import '../assets';
import { setBackend } from './native';
import { backendFromConfig } from './testBackend';
import { boot } from './boot';

// A browser test installs its backend config before the page's scripts run.
if (typeof window !== 'undefined' && window.__VARNELA_TEST_BACKEND__) {
  const backend = backendFromConfig(window.__VARNELA_TEST_BACKEND__);
  window.__VARNELA_TEST__ = backend;
  setBackend(backend);
}

boot();
