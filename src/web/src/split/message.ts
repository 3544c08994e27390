// A text for the user before translation: the English key and the values of its placeholders.

export type MessageValues = Record<string, string | number>;

export interface Message {
  text: string;
  values?: MessageValues;
}

export function Msg(text: string, values?: MessageValues): Message {
  return values ? { text, values } : { text };
}
