// Grammars of our own for the model server's formats: model files, prompt templates, chat markup.
import type { LanguageRegistration } from "shiki/core";

const words = (list: string[]) => `\\b(?:${list.join("|")})\\b`;

const GO_KEYWORDS = [
  "break",
  "case",
  "chan",
  "const",
  "continue",
  "default",
  "defer",
  "define",
  "else",
  "end",
  "fallthrough",
  "for",
  "func",
  "go",
  "goto",
  "if",
  "import",
  "interface",
  "map",
  "package",
  "range",
  "return",
  "select",
  "struct",
  "switch",
  "template",
  "type",
  "var",
];
const GO_TYPES = [
  "bool",
  "byte",
  "complex64",
  "complex128",
  "error",
  "float32",
  "float64",
  "int8",
  "int16",
  "int32",
  "int64",
  "string",
  "uint8",
  "uint16",
  "uint32",
  "uint64",
  "int",
  "uint",
  "uintptr",
  "rune",
];
const GO_BUILTINS = [
  "and",
  "call",
  "html",
  "index",
  "slice",
  "js",
  "len",
  "not",
  "or",
  "print",
  "printf",
  "println",
  "urlquery",
  "eq",
  "ne",
  "lt",
  "le",
  "gt",
  "ge",
];

const TAG = { match: "</?\\w+>", name: "entity.name.tag" };

export const chatml: LanguageRegistration = {
  name: "chatml",
  displayName: "ChatML",
  scopeName: "source.chatml",
  repository: {},
  patterns: [
    {
      begin: "<\\|im_start\\|>",
      end: "<\\|im_end\\|>",
      name: "meta.block.chatml",
      beginCaptures: { "0": { name: "keyword.control.chatml" } },
      endCaptures: { "0": { name: "keyword.control.chatml" } },
      patterns: [{ ...TAG, name: "entity.name.tag.chatml" }],
    },
    { ...TAG, name: "entity.name.tag.chatml" },
  ],
};

const goTemplate: LanguageRegistration = {
  name: "go-template",
  displayName: "Go text/template",
  scopeName: "source.go-template",
  repository: {},
  aliases: ["text/template", "gotmpl"],
  patterns: [
    {
      begin: "\\{\\{",
      end: "\\}\\}",
      name: "meta.template.go-template",
      beginCaptures: { "0": { name: "punctuation.definition.template.begin.go-template" } },
      endCaptures: { "0": { name: "punctuation.definition.template.end.go-template" } },
      patterns: [
        { begin: "/\\*", end: "\\*/", name: "comment.block.go-template" },
        {
          begin: '"',
          end: '"',
          name: "string.quoted.double.go-template",
          patterns: [{ match: "\\\\.", name: "constant.character.escape.go-template" }],
        },
        { match: "\\$\\w*", name: "variable.other.go-template" },
        { match: "\\.\\w+", name: "variable.other.property.go-template" },
        { match: "-", name: "keyword.operator.go-template" },
        { match: words(GO_KEYWORDS), name: "keyword.control.go-template" },
        { match: words(GO_TYPES), name: "storage.type.go-template" },
        { match: words(GO_BUILTINS), name: "support.function.builtin.go-template" },
      ],
    },
  ],
};

export const modelfile: LanguageRegistration = {
  name: "modelfile",
  displayName: "Ollama Model File",
  scopeName: "source.modelfile",
  repository: {},
  patterns: [
    { match: "#.*$", name: "comment.line.number-sign.modelfile" },
    {
      begin: '"""',
      end: '"""',
      name: "string.quoted.triple.modelfile",
      patterns: [{ match: "\\\\.", name: "constant.character.escape.modelfile" }],
    },
    {
      match: "(?i)\\b(?:FROM|PARAMETER|TEMPLATE|SYSTEM|ADAPTER|LICENSE|MESSAGE)\\b",
      name: "keyword.control.modelfile",
    },
  ],
};

const ollamaTemplate: LanguageRegistration = {
  name: "ollama-template",
  displayName: "Ollama Template",
  scopeName: "source.ollama-template",
  repository: {},
  aliases: ["ollama/template"],
  embeddedLangs: ["go-template", "chatml"],
  patterns: [
    { include: "source.go-template" },
    { include: "source.chatml" },
    { ...TAG, name: "entity.name.tag.ollama-template" },
  ],
};

export const OWN_GRAMMARS = [chatml, goTemplate, modelfile, ollamaTemplate];
