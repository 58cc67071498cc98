-- The GUI script of the default content. It runs once when the window is built, with the window's
-- parameters in place; the window draws the stream left in GUIPrimitives (GUIPrimitivesN values).
GUIPrimitives = {}
GUIPrimitivesN = 0
