// Entry module of every window's page. The stylesheet comes out in import order: the font
// faces, the page-wide rules (through the theme), then the keyframes.
import '../ui/assets';
import { setBackend } from '../platform/native';
import { backendFromConfig } from '../platform/testing/testBackend';
import { boot } from './boot';
import './lazy'; // keeps the modules loaded on first use in the graph, each a script of its own
import '../ui/assets/keyframes.css';

// A browser test installs its backend config before the page's scripts run.
if (typeof window !== 'undefined' && window.__VARNELA_TEST_BACKEND__) {
  const backend = backendFromConfig(window.__VARNELA_TEST_BACKEND__);
  window.__VARNELA_TEST__ = backend;
  setBackend(backend);
}

boot();
