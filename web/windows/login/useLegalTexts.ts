// The legal texts of a workspace, loaded on first need and again on request.
import { useCallback, useState } from 'react';
import { api, type PrivacyDocument } from '../../session';

export interface LegalTexts {
  docs: PrivacyDocument[] | null; // null while loading or after a failure
  docsError: boolean;
  loadDocs: () => Promise<void>;
}

/** The legal texts of `host` (none: nothing loads). */
export function useLegalTexts(host: string | null): LegalTexts {
  const [docs, setDocs] = useState<PrivacyDocument[] | null>(null);
  const [docsError, setDocsError] = useState(false);

  const loadDocs = useCallback(async () => {
    if (!host) return;
    setDocsError(false);
    setDocs(null);
    try {
      setDocs(await api.kvkkTexts(host));
    } catch {
      setDocsError(true);
    }
  }, [host]);

  return { docs, docsError, loadDocs };
}
