// Registers two small synthetic images with current elastix (the WebAssembly
// build of the npm package @itk-wasm/elastix, 5.2 or later) through a rigid,
// an affine and a B-spline stage, and writes the three transform parameter
// files with elastix's own writer, which names each file's initial transform
// with the singular key "InitialTransformParameterFileName".
//
// Usage: node tools/elastix-current-chain.mjs <package directory> <output directory>
// writes euler.txt, affine.txt and bspline.txt in the output directory. Each
// names its initial transform by its absolute path: the package's writer
// runs in a sandbox that sees only the directories of absolute names, so the
// names of files written elsewhere (relative ones included) cannot be
// written. Called by tools/make-elastix-fixtures.
import path from 'path';

const [packageDir, outDir] = process.argv.slice(2);
const elastix = await import(path.resolve(packageDir, 'dist/index-node.js'));

// Two blobs, the moving one shifted, turned and stretched a little.
const n = 24;
function image(shift, turn, stretch) {
  const data = new Float32Array(n * n * n);
  const c = Math.cos(turn), s = Math.sin(turn);
  for (let z = 0; z < n; z++) for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
    const u = x - 11.5 - shift[0], v = y - 11.5 - shift[1], w = z - 11.5 - shift[2];
    const dx = (c * u - s * v) * stretch, dy = (s * u + c * v) * 1.3, dz = w * 0.8;
    data[x + n * (y + n * z)] = 100 * Math.exp(-(dx * dx + dy * dy + dz * dz) / 30) +
      50 * Math.exp(-((dx - 4) ** 2 + (dy + 3) ** 2 + dz ** 2) / 8);
  }
  return {
    imageType: { dimension: 3, componentType: 'float32', pixelType: 'Scalar', components: 1 },
    name: 'image', origin: [0, 0, 0], spacing: [1, 1, 1],
    direction: new Float64Array([1, 0, 0, 0, 1, 0, 0, 0, 1]), size: [n, n, n], metadata: new Map(), data,
  };
}

const maps = [];
for (const [kind, options] of [['rigid', {}], ['affine', {}], ['bspline', { finalGridSpacing: 8 }]]) {
  const { parameterMap } = await elastix.defaultParameterMapNode(kind, { numberOfResolutions: 1, ...options });
  parameterMap.MaximumNumberOfIterations = ['200'];
  parameterMap.ImageSampler = ['Full'];
  maps.push(parameterMap);
}
const result = await elastix.elastixNode(maps, { fixed: image([0, 0, 0], 0, 1), moving: image([1.5, -1, 0.5], 0.15, 1.1) });
const names = ['euler', 'affine', 'bspline'].map((name) => path.resolve(outDir, `${name}.txt`));
await elastix.writeParameterFilesNode(result.transformParameterObject, names);
