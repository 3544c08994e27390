// The addresses the page links to. They are settings of the build, kept in one place.

export const kLinks = {
  website: 'https://www.kelvra.example',
  homepage: 'https://www.kelvra.example/kelvra',
  email: 'mailto:support@kelvra.example',
  help: 'https://www.kelvra.example/help',
} as const;
