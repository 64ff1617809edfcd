// The tools beside a bubble: react, reply, forward, copy and the action menu, or the menu alone
// where the column is narrow.
import type { ReactNode } from 'react';
import type { TFunction } from 'i18next';
import { CornerUpLeft, Copy, Forward, MoreHorizontal, SmilePlus } from 'lucide-react';
import { buttonProps, cx } from '../../ui/components';
import type { ViewMessage } from '../../store';
import { canReact } from './menu';
import { useRowMarked } from './hoverMarks';
import styles from './ToolBar.module.css';

export type ToolWidth = 'full' | 'compact';

export type ToolLabels = Record<'react' | 'reply' | 'forward' | 'copy' | 'more' | 'actions', string>;

/** The tool row's texts, the same in every bubble of a list: the list makes them once per
 * language and hands them down, so that a bubble's render looks none of them up. */
export function toolLabels(t: TFunction<'chat'>): ToolLabels {
  return {
    react: t('action.react'),
    reply: t('action.reply'),
    forward: t('action.forward'),
    copy: t('action.copy'),
    more: t('action.more'),
    actions: t('action.actions'),
  };
}

// One element per kind, shared by every bubble.
const ICONS = {
  react: <SmilePlus size={15} />,
  reply: <CornerUpLeft size={15} />,
  forward: <Forward size={15} />,
  copy: <Copy size={15} />,
  more: <MoreHorizontal size={15} />,
};

function ToolButton(props: { label: string; icon: ReactNode; onPress: (x: number, y: number) => void }) {
  return (
    <span
      {...buttonProps(() => props.onPress(0, 0), props.label)}
      onClick={(e) => props.onPress(e.clientX, e.clientY)}
      title={props.label}
      className={cx('msgTool', styles.tool)}
    >
      {props.icon}
    </span>
  );
}

export interface ToolBarProps {
  m: ViewMessage;
  width: ToolWidth;
  labels: ToolLabels;
  /** Focus is within the bubble's row, or its menu is open. */
  active: boolean;
  onMenu: (x: number, y: number) => void;
  onReply: () => void;
  onForward: () => void;
  onCopy: () => void;
}

/**
 * The bubble's tools. Their buttons are always there, each on the way of Tab with its label;
 * their icons only while the tools can be seen: the row under the pointer, focus within it, or
 * its menu open. Hidden, the tools are transparent, so the icons they lack show nowhere.
 */
export function ToolBar(props: ToolBarProps) {
  const { m, labels } = props;
  const shown = useRowMarked(m.id) || props.active;
  const icon = (kind: keyof typeof ICONS) => (shown ? ICONS[kind] : null);
  const deleted = !!m.deletedAt;
  return (
    <div className={cx('msgTools', styles.tools)}>
      {props.width === 'full' ? (
        <>
          {canReact(m) && <ToolButton label={labels.react} icon={icon('react')} onPress={props.onMenu} />}
          {!deleted && <ToolButton label={labels.reply} icon={icon('reply')} onPress={props.onReply} />}
          {!deleted && <ToolButton label={labels.forward} icon={icon('forward')} onPress={props.onForward} />}
          {!deleted && <ToolButton label={labels.copy} icon={icon('copy')} onPress={props.onCopy} />}
          <ToolButton label={labels.more} icon={icon('more')} onPress={props.onMenu} />
        </>
      ) : (
        <ToolButton label={labels.actions} icon={icon('more')} onPress={props.onMenu} />
      )}
    </div>
  );
}
