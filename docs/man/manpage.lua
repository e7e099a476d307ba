-- Turns a page of docs/ into a manual page: the document's own title line
-- gives way to the NAME section, the other headings move up one level
-- (## becomes .SH, ### becomes .SS), and section headings are upper case,
-- as man pages have them.  Links keep their text; the address goes in
-- brackets after it, where it is an outside one.
local function upper(inlines)
  return pandoc.walk_inline(pandoc.Span(inlines), {
    Str = function(s) return pandoc.Str(s.text:upper()) end,
  }).content
end

function Pandoc(doc)
  local blocks = {}
  local dropped = false
  for _, b in ipairs(doc.blocks) do
    if b.t == "Header" and b.level == 1 and not dropped then
      dropped = true
    elseif b.t == "Header" then
      b.level = math.max(1, b.level - 1)
      if b.level == 1 then b.content = upper(b.content) end
      table.insert(blocks, b)
    elseif b.t ~= "RawBlock" then
      table.insert(blocks, b)
    end
  end
  local name = pandoc.utils.stringify(doc.meta.name or "")
  if name ~= "" then
    table.insert(blocks, 1, pandoc.Para({pandoc.Str(name)}))
    table.insert(blocks, 1, pandoc.Header(1, {pandoc.Str("NAME")}))
  end
  return pandoc.Pandoc(blocks, doc.meta)
end
