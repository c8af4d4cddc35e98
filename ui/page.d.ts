// What the page script's modules take from outside them: the catalogue that
// join.cmake puts in as a constant, the shell's bridge, and node's `module`
// for the exports the tests load.

declare const I18N: typeof import("./texts.json");

/** The shell's bridge, as the shell's bridge script defines it. */
interface KlarvoBridge {
  invoke(command: string, args?: object): Promise<any>;
  listen(event: string, handler: (event: { event: string; payload: any }) => void): Promise<() => void>;
  openDialog(options: object): Promise<string | string[] | null>;
  saveDialog(options: object): Promise<string | null>;
  convertFileSrc(path: string): string;
  getVersion(): Promise<string>;
  notify?(options: { title: string; body: string }): Promise<unknown>;
  closeWindow?(): Promise<unknown>;
  sameFile?(first: string, second: string): Promise<boolean>;
  showInFolder?(path: string): Promise<null>;
}

interface Window {
  klarvo?: KlarvoBridge;
}

declare var module: { exports: unknown } | undefined;
