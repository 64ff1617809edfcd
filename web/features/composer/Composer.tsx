// The writing area under the message list: the growing field with its reply and edit banners,
// the mention picker of groups, the emoji picker and the send button; a draft per chat.
import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Mic, SendHorizontal, Smile } from 'lucide-react';
import { IconButton, buttonProps } from '../../ui/components';
import { colourVars } from '../../ui/theme';
import {
  askConfirm,
  clearComposerFocus,
  getState,
  setEditing,
  showToast,
  useAppStore,
  type ChatItem,
} from '../../store';
import { editMessage, notifyTyping, sendMessage, setDraft } from '../../conversations';
import { AttachButton, AttachTray, cancelAttach, confirmAttach, pendingAttach, queueAttach } from '../files';
import { VoiceRecorderPanel, voiceSupported } from '../voice';
import { newTaskForSelected, tasksOn } from '../tasks';
import { invoke } from '../../platform/native';
import { sessionScope } from '../../session';
import { EmojiPicker } from './EmojiPicker';
import { ComposerBanner } from './ComposerBanner';
import { MentionPicker, useMentions, type Member } from './MentionPicker';
import { pastedImage } from './clipboard';
import { collectMentions, convertEmoticonAtCaret, convertTrailingEmoticon, findMentionQuery } from './text';
import styles from './Composer.module.css';

const DRAFT_DELAY_MS = 400;
const MAX_FIELD_PX = 120;

/** The composer of the selected chat. */
export const Composer = memo(function Composer(props: { chat: ChatItem }) {
  const { t } = useTranslation('chat');
  const { chat } = props;
  const group = chat.type === 'group';
  const editing = useAppStore((s) => (s.editing?.convId === chat.id ? s.editing : null));
  const replyTo = useAppStore((s) => s.replyTo);
  const convert = useAppStore((s) => s.prefs.convertEmoticons);
  const [text, setText] = useState(() => getState().drafts[chat.id] ?? '');
  const mentions = useMentions(chat);
  const { query, setQuery, highlight, setHighlight, candidates } = mentions;
  const pickerShown = mentions.shown;
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [recording, setRecording] = useState(false);
  const [sentFromTray, setSentFromTray] = useState<string[]>([]);
  const stagedCount = useAppStore((s) => {
    const p = s.pendingAttach;
    return p?.convId === chat.id ? p.files.length : 0;
  });
  const staged = stagedCount > 0;
  const tasks = useAppStore((s) => tasksOn(s));
  const callActive = useAppStore((s) => s.call.phase !== 'idle' && s.call.phase !== 'ended');
  const field = useRef<HTMLTextAreaElement>(null);
  const caret = useRef(text.length);
  const names = useRef(new Map<string, string>());
  const saved = useRef<string | null>(null);
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ text, chatId: chat.id });
  latest.current = { text, chatId: chat.id };

  // The drafts of this composer belong to the session it opened in: the sign-out lets go of the
  // chat only after it wiped what was stored, and a draft written then would be the next account's.
  const [session] = useState(sessionScope);
  const keepDraft = (convId: string, value: string) => {
    if (session.alive) setDraft(convId, value);
  };

  // Closing the composer (a chat switch remounts it) keeps the draft, or the text before an edit.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (draftTimer.current) clearTimeout(draftTimer.current);
      keepDraft(latest.current.chatId, saved.current ?? latest.current.text);
    };
    // The closing write is the one of the composer's first render, with its session.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Entering edit mode takes the message's text; leaving it brings the saved text back.
  const editId = editing?.msgId ?? null;
  useEffect(() => {
    if (!editId) return;
    const m = getState().msgs[chat.id]?.find((x) => x.id === editId);
    if (!m || m.deletedAt) {
      setEditing(null);
      return;
    }
    saved.current ??= latest.current.text;
    names.current = new Map(
      (m.mentions ?? [])
        .map((x) => [m.text?.slice(x.offset + 1, x.offset + x.length) ?? '', x.userId] as const)
        .filter(([name]) => name.length > 0),
    );
    setText(m.text ?? '');
    setQuery(null);
    caret.current = (m.text ?? '').length;
    field.current?.focus();
  }, [editId, chat.id, setQuery]);
  // A message deleted while it is edited (here, elsewhere or by its sender) ends the edit.
  const editedGone = useAppStore((s) => {
    if (!editId) return false;
    const m = s.msgs[chat.id]?.find((x) => x.id === editId);
    return !m || !!m.deletedAt;
  });
  useEffect(() => {
    if (editedGone) leaveEdit();
  }, [editedGone]);
  const leaveEdit = () => {
    setEditing(null);
    const back = saved.current ?? '';
    saved.current = null;
    names.current = new Map();
    setText(back);
    caret.current = back.length;
  };
  useEffect(() => {
    if (replyTo) field.current?.focus();
  }, [replyTo]);
  // A chat opened to be typed in: the field takes the focus once.
  const focusWanted = useAppStore((s) => s.composerFocus === chat.id);
  useEffect(() => {
    if (!focusWanted) return;
    field.current?.focus();
    clearComposerFocus();
  }, [focusWanted]);

  // The field grows with its text. An empty one is one row high, which its stylesheet gives it
  // unmeasured: a chat switch mounts a new composer in the commit that brings the chat's rows, and
  // measuring there would lay the whole page out once more. A wrapping placeholder sizes nothing.
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    if (!text) {
      el.style.height = '';
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_FIELD_PX, el.scrollHeight)}px`;
  }, [text]);

  const scheduleDraft = (value: string) => {
    if (editing) return;
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = setTimeout(() => keepDraft(chat.id, value), DRAFT_DELAY_MS);
  };

  const onInput = (value: string, at: number, composing: boolean) => {
    let next = { text: value, caret: at };
    if (!composing && convert) next = convertEmoticonAtCaret(value, at);
    setText(next.text);
    caret.current = next.caret;
    if (next.caret !== at) requestAnimationFrame(() => field.current?.setSelectionRange(next.caret, next.caret));
    if (next.text.trim() && !editing) notifyTyping();
    if (group) mentions.follow(findMentionQuery(next.text, next.caret));
    scheduleDraft(next.text);
  };

  const pickMember = (m: Member) => {
    if (!query) return;
    const insert = `@${m.name} `;
    const next = text.slice(0, query.start) + insert + text.slice(caret.current);
    const at = query.start + insert.length;
    names.current.set(m.name, m.userId);
    setText(next);
    setQuery(null);
    caret.current = at;
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(at, at);
    });
    scheduleDraft(next);
  };

  // The field after a send: empty, no pending draft save (it would store the sent text), no names.
  const clearAfterSend = () => {
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = null;
    setDraft(chat.id, '');
    names.current = new Map();
    setText('');
    caret.current = 0;
    setQuery(null);
  };

  const send = async () => {
    let body = text.trim();
    if (body && convert) body = convertTrailingEmoticon(body);
    if (!editing && pendingAttach()?.convId === chat.id) {
      const ids = confirmAttach(body, group ? collectMentions(body, names.current) : undefined);
      setSentFromTray((before) => [...before, ...ids]);
      clearAfterSend();
      return;
    }
    if (!body) return;
    const named = group || editing ? collectMentions(body, names.current) : [];
    if (editing) {
      const m = getState().msgs[chat.id]?.find((x) => x.id === editing.msgId);
      if (m && m.text === body) {
        leaveEdit();
        return;
      }
      // A refused edit (its window closed, say) keeps edit mode and the text, so nothing typed is lost.
      // An accepted one leaves edit mode only while this composer still edits that message: the
      // user may have left it, or gone on to another chat, before the answer came.
      const target = editing.msgId;
      const accepted = await editMessage(chat.id, target, body, named);
      const now = getState().editing;
      if (accepted && mounted.current && now?.convId === chat.id && now.msgId === target) leaveEdit();
      return;
    }
    sendMessage(body, named);
    clearAfterSend();
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (pickerShown && candidates.length > 0) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setHighlight((h) => (h + step + candidates.length) % candidates.length);
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        pickMember(candidates[Math.min(highlight, candidates.length - 1)]);
        return;
      }
    }
    if (e.key === 'Escape' && query) {
      e.preventDefault();
      e.stopPropagation();
      setQuery(null);
      return;
    }
    if (e.key === 'Escape' && editing) {
      e.preventDefault();
      e.stopPropagation();
      leaveEdit();
      return;
    }
    if (e.key === 'Escape' && staged) {
      e.preventDefault();
      cancelAttach();
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  const insertEmoji = (emoji: string) => {
    const at = Math.min(caret.current, text.length);
    const next = text.slice(0, at) + emoji + text.slice(at);
    caret.current = at + emoji.length;
    setText(next);
    scheduleDraft(next);
  };

  // Closing the picker gives the field the focus back with the caret where it was.
  const closeEmoji = () => {
    setEmojiOpen(false);
    const at = Math.min(caret.current, latest.current.text.length);
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.setSelectionRange(at, at);
    });
  };

  const active = text.trim().length > 0 || (staged && !editing);
  const hint = recording
    ? t('composer.hintRecording')
    : editing
      ? t('composer.hintEdit')
      : pickerShown
        ? t('composer.hintMention')
        : stagedCount > 0
          ? t('composer.hintStaged', { count: stagedCount })
          : t('composer.hint', { bahset: group ? t('composer.hintMentionSuffix') : '' });
  const placeholder = editing
    ? t('composer.phEdit')
    : stagedCount > 0
      ? t('composer.phCaption')
      : t('composer.phWrite', { sohbet: chat.name });
  return (
    <div data-testid="composer" className={styles.composer}>
      {pickerShown && (
        <MentionPicker candidates={candidates} highlight={highlight} onHighlight={setHighlight} onPick={pickMember} />
      )}
      {emojiOpen && <EmojiPicker onPick={insertEmoji} onClose={closeEmoji} />}
      <div className={styles.box} data-editing={!!editing}>
        <ComposerBanner
          editing={!!editing}
          editedText={editing ? getState().msgs[chat.id]?.find((x) => x.id === editing.msgId)?.text : undefined}
          onLeaveEdit={leaveEdit}
        />
        <AttachTray convId={chat.id} sending={sentFromTray} />
        {recording && (
          <VoiceRecorderPanel
            convId={chat.id}
            callActive={callActive}
            onClose={() => setRecording(false)}
            onPermissionDenied={() =>
              askConfirm({
                title: t('voice.permTitle'),
                body: t('voice.permBody'),
                actionLabel: t('action.openSystemSettings'),
                onConfirm: () =>
                  void invoke('open_privacy_settings', { target: 'microphone' }).catch(() =>
                    showToast(t('voice.openSettingsFailed')),
                  ),
              })
            }
            onError={() => showToast(t('voice.startFailed'))}
          />
        )}
        <div className={styles.row} hidden={recording}>
          {!editing && (
            <AttachButton
              convId={chat.id}
              onTask={
                tasks ? () => newTaskForSelected({ x: 14, y: Math.max(80, window.innerHeight - 420) }) : undefined
              }
            />
          )}
          <textarea
            ref={field}
            rows={1}
            value={text}
            data-testid="composer-input"
            aria-label={placeholder}
            placeholder={placeholder}
            onChange={(e) =>
              onInput(
                e.target.value,
                e.target.selectionStart ?? e.target.value.length,
                (e.nativeEvent as InputEvent).isComposing === true,
              )
            }
            onSelect={(e) => {
              caret.current = e.currentTarget.selectionStart ?? caret.current;
            }}
            onKeyDown={onKey}
            onPaste={(e) => {
              const image = pastedImage(e.clipboardData, t('attach.pastedImageName'));
              if (!image) return;
              e.preventDefault();
              queueAttach([image], chat.id);
            }}
            className={styles.field}
          />
          <IconButton
            label={t('emoji.button')}
            qa="emoji-button"
            onPress={() => setEmojiOpen((o) => !o)}
            colour={emojiOpen ? colourVars.brand : colourVars.text2}
          >
            <Smile size={19} />
          </IconButton>
          {!editing && voiceSupported() && (
            <IconButton
              label={t('voice.record')}
              qa="mic-button"
              onPress={() => {
                if (callActive) return showToast(t('voice.callActive'));
                setEmojiOpen(false);
                setRecording(true);
              }}
              colour={colourVars.text2}
            >
              <Mic size={19} />
            </IconButton>
          )}
          <span
            {...buttonProps(() => void send(), editing ? t('composer.saveEdit') : t('common:send'))}
            data-qa="send-button"
            title={editing ? t('composer.saveEdit') : t('common:send')}
            data-active={active}
            className={styles.send}
          >
            {editing ? <Check size={17} /> : <SendHorizontal size={17} />}
          </span>
        </div>
      </div>
      <div className={styles.hint}>{hint}</div>
    </div>
  );
});
