// The application's page on the test backend that the browser test configured: the backend is
// installed first, then the application's own entry boots as in the shell.
import '../../platform/testing/pageBackend';
import '../../app/main';
