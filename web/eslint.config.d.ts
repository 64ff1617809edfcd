// Types of the lint configuration, for the tests that read its layer order.
export declare const LAYERS: string[];
declare const config: unknown[];
export default config;
