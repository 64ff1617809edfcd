// One translator of the chat texts for the many rows of a list: the list takes it from the library
// once and hands it to its rows, where a hook in each row would subscribe to the language and copy
// the library's instance for every row it mounts (a chat switch mounts some thirty bubbles).
import { createContext, useContext } from 'react';
import type { TFunction } from 'i18next';
import i18next from 'i18next';

/** The list's translator of the `chat` namespace; a new one whenever the language changes, so
 * that every row reading it renders again in the new language. */
export const ChatTexts = createContext<TFunction<'chat'> | null>(null);

// Before the library has started, a text reads as its key (as the library's own hook gives it).
const keyOnly = ((key: string) => key) as unknown as TFunction<'chat'>;

/** The translator of the list a row is in; outside a list the library's own, which reads the
 * language at each call. */
export function useChatTexts(): TFunction<'chat'> {
  const given = useContext(ChatTexts);
  if (given) return given;
  return i18next.isInitialized ? (i18next.getFixedT(null, 'chat') as TFunction<'chat'>) : keyOnly;
}
