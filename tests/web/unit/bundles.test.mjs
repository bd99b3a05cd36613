// The page's two served scripts are its modules joined into one scope each (at build time, by
// cmake/embed_files.cmake): checks that joining them keeps each module's meaning.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import * as espree from "espree";

const sources = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../server/web/src");

function modulesOf(list) {
  return readFileSync(path.join(sources, list), "utf8")
    .split("\n")
    .filter((line) => line !== "" && !line.startsWith("#"));
}

function parse(module) {
  return espree.parse(readFileSync(path.join(sources, module), "utf8"), { ecmaVersion: "latest", sourceType: "module" });
}

// The names a module declares at its top level, and those it imports, by module.
function namesOf(module) {
  const declared = [];
  const imported = [];
  for (let node of parse(module).body) {
    if (node.type === "ImportDeclaration") {
      const from = path.join(path.dirname(module), node.source.value);
      for (const specifier of node.specifiers) {
        imported.push({ from, name: specifier.imported ? specifier.imported.name : undefined, local: specifier.local.name, kind: specifier.type });
      }
      continue;
    }
    if (node.type === "ExportNamedDeclaration") node = node.declaration;
    if (!node) continue;
    if (node.type === "VariableDeclaration") {
      for (const declaration of node.declarations) {
        assert.equal(declaration.id.type, "Identifier", `${module}: a top-level destructuring cannot be exported by name`);
        declared.push(declaration.id.name);
      }
    } else if (node.type === "FunctionDeclaration" || node.type === "ClassDeclaration") {
      declared.push(node.id.name);
    }
  }
  return { declared, imported };
}

// The modules each module imports, in the order its import lines give them.
const importsOf = (module) => [...new Set(namesOf(module).imported.map(({ from }) => from))];

// The import circles that a walk from each module in turn comes upon (none when there are
// none), each as the path that closes it ("a → b → a").
function circlesOf(modules) {
  const circles = [];
  const done = new Set();
  const visit = (module, trail) => {
    const at = trail.indexOf(module);
    if (at >= 0) {
      circles.push([...trail.slice(at), module].join(" → "));
      return;
    }
    if (done.has(module)) return;
    for (const next of importsOf(module)) visit(next, [...trail, module]);
    done.add(module);
  };
  for (const module of modules) visit(module, []);
  return circles;
}

for (const list of ["app.modules", "creative.modules"]) {
  describe(list, () => {
    const modules = modulesOf(list);

    // Imports point one way: a module that must reach back registers a handler instead.
    test("no module imports in a circle", () => {
      assert.deepEqual(circlesOf(modules), []);
    });

    // Joined, a module's top level runs in list order, and a `const` or `let` of a module
    // joined later is still undeclared then. Listing every module after all it imports keeps
    // any top-level use of an import safe, whatever the module does with it.
    test("every module is joined after the modules it imports", () => {
      const early = [];
      for (const [index, module] of modules.entries()) {
        for (const from of importsOf(module)) {
          if (modules.indexOf(from) > index) early.push(`${module} imports ${from}, which is joined later`);
        }
      }
      assert.deepEqual(early, []);
    });

    // In one scope a second `function` of the same name silently replaces the first.
    test("no two modules declare the same top-level name", () => {
      const owners = new Map();
      const twice = [];
      for (const module of modules) {
        for (const name of namesOf(module).declared) {
          if (owners.has(name)) twice.push(`${name}: ${owners.get(name)} and ${module}`);
          owners.set(name, module);
        }
      }
      assert.deepEqual(twice, []);
    });

    // Joined, an import is only a name the same scope already has: it must come from a module
    // of the same script, under its own name.
    test("every import is a named import from a module of the same script", () => {
      const wrong = [];
      for (const module of modules) {
        for (const { from, name, local, kind } of namesOf(module).imported) {
          if (kind !== "ImportSpecifier" || name !== local) wrong.push(`${module}: ${local} is not imported by its own name`);
          else if (!modules.includes(from)) wrong.push(`${module}: ${from} is not in ${list}`);
          else if (!namesOf(from).declared.includes(name)) wrong.push(`${module}: ${from} declares no ${name}`);
        }
      }
      assert.deepEqual(wrong, []);
    });
  });
}
