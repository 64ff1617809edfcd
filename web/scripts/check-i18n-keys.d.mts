// Types of the text table check, for the tests that import it.
export declare const LANGUAGES: string[];
export declare const PLURAL_FORMS: Record<string, string[]>;
export declare function compareTables(tables: Record<string, unknown>): string[];
