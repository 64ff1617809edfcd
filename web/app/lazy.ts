// The modules fetched only when they are first needed; the build makes each of them a script of its own.
export const loadAppModule = () => import('../platform/app');
