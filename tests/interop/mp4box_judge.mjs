// Parses each file named on the command line with mp4box.js and extracts every sample of every track.
// Prints one JSON object per file: {file, error, tracks: [{id, type, codec, language, declared, extracted}]}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

// The node clients live in the build tree's node_modules, named by QVM_NODE_MODULES.
const { createFile } = createRequire(join(process.env.QVM_NODE_MODULES, 'x'))('mp4box');

function judge(path) {
    const result = { file: path, error: null, tracks: [] };
    const isofile = createFile();
    const extracted = new Map();
    isofile.onError = (module, message) => {
        result.error ??= `${module}: ${message}`;
    };
    isofile.onReady = (info) => {
        for (const track of info.tracks) {
            result.tracks.push({
                id: track.id,
                type: track.type,
                codec: track.codec,
                language: track.language,
                declared: track.nb_samples,
                extracted: 0,
            });
            extracted.set(track.id, 0);
            isofile.setExtractionOptions(track.id, null, { nbSamples: 1000 });
        }
        isofile.start();
    };
    isofile.onSamples = (id, user, samples) => {
        extracted.set(id, extracted.get(id) + samples.filter((s) => s.data && s.data.byteLength === s.size).length);
    };
    try {
        const bytes = readFileSync(path);
        const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
        buffer.fileStart = 0;
        isofile.appendBuffer(buffer);
        isofile.flush();
    } catch (e) {
        result.error ??= `exception: ${e.message}`;
    }
    if (result.tracks.length === 0) result.error ??= 'no movie header found';
    for (const track of result.tracks) track.extracted = extracted.get(track.id);
    return result;
}

for (const path of process.argv.slice(2)) console.log(JSON.stringify(judge(path)));
